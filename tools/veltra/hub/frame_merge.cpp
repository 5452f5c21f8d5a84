/*
 * Gathers the copies of a frame that several gateways hear into one report. offer opens an entry
 * at the first copy and adds gateways to it; due hands the entry out when its gather time is over,
 * then keeps it marked as reported to absorb later copies. Entries are freed only in due, so it
 * has to be called regularly or the limit fills up.
 */
#include "frame_merge.hpp"

#include <algorithm>

namespace veltra::hub {

FrameMerger::FrameMerger(milliseconds gather, milliseconds window, std::size_t limit)
    : gather_(gather), window_(std::max(window, gather)), limit_(limit) {}

void FrameMerger::offer(const HeardFrame &frame, const std::string &gateway, int rssi,
                        Clock::time_point now) {
    auto found = frames_.find(frame);
    if (found == frames_.end()) {
        if (frames_.size() >= limit_) {
            ++dropped_;
            return;
        }
        found = frames_.emplace(frame, Held{{}, now, now, false}).first;
    }
    Held &held = found->second;
    // Renewed for reported frames too: otherwise a frame heard without a break would be forgotten
    // after the window and reported again.
    held.last = now;
    if (held.reported) return;
    const auto same = std::find_if(held.gateways.begin(), held.gateways.end(),
                                   [&gateway](const Hearing &h) { return h.gateway == gateway; });
    if (same == held.gateways.end()) {
        held.gateways.push_back({gateway, rssi});
    } else {
        same->rssi = std::max(same->rssi, rssi);
    }
}

std::vector<MergedFrame> FrameMerger::due(Clock::time_point now) {
    std::vector<MergedFrame> ready;
    for (auto at = frames_.begin(); at != frames_.end();) {
        Held &held = at->second;
        if (!held.reported && now - held.first >= gather_) {
            held.reported = true;
            std::vector<Hearing> gateways = held.gateways;
            // Gateways with equal signal keep the order in which they were first heard.
            std::stable_sort(gateways.begin(), gateways.end(),
                             [](const Hearing &a, const Hearing &b) { return a.rssi > b.rssi; });
            ready.push_back({at->first, std::move(gateways)});
        }
        at = held.reported && now - held.last >= window_ ? frames_.erase(at) : std::next(at);
    }
    return ready;
}

} // namespace veltra::hub
