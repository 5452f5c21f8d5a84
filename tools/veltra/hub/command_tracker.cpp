#include "command_tracker.hpp"

#include "json_text.hpp"

#include <algorithm>

namespace veltra::hub {

namespace {

std::string string_list(const std::vector<std::string> &items) {
    std::string text = "[";
    for (const std::string &item : items) {
        if (text.size() > 1) text += ",";
        text += tool::json_string(item);
    }
    return text + "]";
}

} // namespace

CommandTracker::CommandTracker(std::string prefix, std::size_t limit,
                               std::chrono::milliseconds grace)
    : prefix_(std::move(prefix)), limit_(limit), grace_(grace) {}

std::optional<std::string> CommandTracker::hand_out(HandedCommand command, Clock::time_point now) {
    if (pending_.size() >= limit_) return std::nullopt;
    std::string id = prefix_ + std::to_string(++next_);
    const auto deadline = now + std::chrono::milliseconds(command.duration_ms) + grace_;
    pending_.emplace(id, Pending{std::move(command), deadline, {}, {}});
    return id;
}

void CommandTracker::answered(const std::string &packet_id, const std::string &gateway, bool sent,
                              const std::string &reason) {
    const auto found = pending_.find(packet_id);
    if (found == pending_.end()) return;
    Pending &p = found->second;
    const bool known = std::find(p.sent_by.begin(), p.sent_by.end(), gateway) != p.sent_by.end() ||
                       p.refused.count(gateway) > 0;
    if (known) return;
    if (sent) {
        p.sent_by.push_back(gateway);
    } else {
        p.refused[gateway] = reason;
    }
}

std::vector<Outcome> CommandTracker::finished(Clock::time_point now) {
    std::vector<Outcome> done;
    for (auto at = pending_.begin(); at != pending_.end();) {
        const Pending &p = at->second;
        const std::set<std::string> &asked = p.command.gateways;
        const bool all_answered =
            !asked.empty() && std::all_of(asked.begin(), asked.end(), [&p](const std::string &g) {
                return p.refused.count(g) > 0 ||
                       std::find(p.sent_by.begin(), p.sent_by.end(), g) != p.sent_by.end();
            });
        if (all_answered || now >= p.deadline) {
            done.push_back(outcome_of(p));
            at = pending_.erase(at);
        } else {
            ++at;
        }
    }
    return done;
}

Outcome CommandTracker::outcome_of(const Pending &p) {
    const HandedCommand &c = p.command;
    std::vector<std::string> missing;
    for (const std::string &g : c.gateways) {
        if (p.refused.count(g) == 0 &&
            std::find(p.sent_by.begin(), p.sent_by.end(), g) == p.sent_by.end()) {
            missing.push_back(g);
        }
    }
    std::string refused = "[";
    for (const auto &[gateway, reason] : p.refused) {
        if (refused.size() > 1) refused += ",";
        refused += tool::JsonText().string("id", gateway).string("reason", reason).done();
    }
    refused += "]";

    tool::JsonText text;
    if (c.has_id) text.string("id", c.id);
    text.string("command", c.command);
    if (c.addr >= 0) text.number("addr", c.addr);
    text.string("time", c.time);
    const bool sent = !p.sent_by.empty();
    if (sent) {
        // A scrambled frame would give the network key away: its sequence
        // number says which it was.
        text.string("mode", c.mode).boolean("scrambled", c.scrambled);
        if (c.scrambled) {
            text.number("seq", c.seq);
        } else {
            text.string("frame", c.frame).string("packet", c.packet);
        }
        text.number("duration_ms", c.duration_ms);
    } else {
        text.string("reason", p.refused.empty() ? "no gateway of the site answered in time"
                                                : "every gateway refused it");
    }
    text.raw("gateways", string_list(p.sent_by));
    if (!p.refused.empty()) text.raw("refused", refused);
    if (!missing.empty()) text.raw("missing", string_list(missing));
    return {sent, text.done()};
}

} // namespace veltra::hub
