/*
 * Decides when an advertiser's line is to be published as its retained copy and which copies are
 * to be cleared. heard() compares what a line says with the state last published; forget() drops
 * entries by the time they were last heard. Both only update devices_, and the caller does the
 * publishing.
 */
#include "device_copies.hpp"

#include <algorithm>

namespace veltra::gateway {

namespace {

// What the device said: the line from the member after the signal strength
// ("data", "frame" or "withheld"), without the time and signal strength of
// the hearing, which change every time.
std::string state_of(const std::string &line) {
    // Lines with "rssi":-60,"data":1} and "rssi":-71,"data":1} both reduce to "data":1}; a line
    // without the member is compared whole.
    const std::size_t rssi = line.find("\"rssi\":");
    const std::size_t next = rssi == std::string::npos ? rssi : line.find(',', rssi);
    return next == std::string::npos ? line : line.substr(next + 1);
}

} // namespace

bool DeviceCopies::heard(const std::string &addr, const std::string &line, std::uint64_t now_ms,
                         std::vector<std::string> &cleared) {
    auto found = devices_.find(addr);
    if (found == devices_.end()) {
        if (options_.limit == 0) return false;
        // The advertiser unheard the longest leaves before the new one enters, so the map stays
        // within the limit.
        if (devices_.size() >= options_.limit) {
            const auto oldest = std::min_element(
                devices_.begin(), devices_.end(),
                [](const auto &a, const auto &b) { return a.second.heard_ms < b.second.heard_ms; });
            cleared.push_back(oldest->first);
            devices_.erase(oldest);
        }
        found = devices_.emplace(addr, Device{}).first;
        found->second.published_ms = now_ms;
        found->second.state = state_of(line);
        found->second.heard_ms = now_ms;
        return true;
    }
    Device &device = found->second;
    device.heard_ms = now_ms;
    std::string state = state_of(line);
    // With retain_every_s at 60, an unchanged state is published again once 60000 ms have passed
    // since the last publication.
    const bool due = options_.retain_every_s > 0 &&
                     now_ms - device.published_ms >= std::uint64_t{options_.retain_every_s} * 1000;
    if (state == device.state && !due) return false;
    device.state = std::move(state);
    device.published_ms = now_ms;
    return true;
}

std::vector<std::string> DeviceCopies::forget(std::uint64_t now_ms) {
    std::vector<std::string> gone;
    if (options_.forget_after_s == 0) return gone;
    const std::uint64_t limit = std::uint64_t{options_.forget_after_s} * 1000;
    for (auto it = devices_.begin(); it != devices_.end();) {
        // The difference is unsigned, so now_ms must not be earlier than a stored heard_ms.
        if (now_ms - it->second.heard_ms >= limit) {
            gone.push_back(it->first);
            it = devices_.erase(it);
        } else {
            ++it;
        }
    }
    return gone;
}

} // namespace veltra::gateway
