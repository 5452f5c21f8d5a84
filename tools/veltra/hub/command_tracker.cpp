/*
 * Keeps each command handed out, by packet id, until it can be closed with one JSON outcome.
 * hand_out stores it with its deadlines, answered and heard add what the gateways report, and
 * take, which serves both finished and stopped, removes the entries that are done and has
 * outcome_of describe them. There is no timer: a deadline takes effect only when finished is
 * called with a later time. awaiting_ equals the number of pending entries with a nonzero
 * await_ms, so whatever adds or removes an entry must keep it in step.
 */
#include "command_tracker.hpp"

#include "gateway/command_message.hpp"
#include "json_text.hpp"

#include <veltra/hxjson.h>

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

// What tells one frame from another in a heard line: its keyless frame or
// its data; empty for neither.
std::string frame_of(const std::string &line) {
    // The member's name is part of the key, so a frame and a data member with the same hex stay
    // apart. Lines with neither share the empty key, and a query keeps only the first of them.
    const gateway::JsonTree tree(HXJSON_Parse(line.c_str()));
    if (tree == nullptr) return {};
    for (const char *member : {"frame", "data"}) {
        const HXJSON *item = HXJSON_GetObjectItem(tree.get(), member);
        if (item != nullptr && (item->type & 0xFF) == HXJSON_String)
            return std::string(member) + ":" + item->valuestring;
    }
    return {};
}

} // namespace

CommandTracker::CommandTracker(std::string prefix, std::size_t limit, std::size_t await_limit,
                               std::chrono::milliseconds grace)
    : prefix_(std::move(prefix)), limit_(limit), await_limit_(await_limit), grace_(grace) {}

CommandTracker::HandOut CommandTracker::hand_out(HandedCommand command, Clock::time_point now) {
    // Both limits are checked before anything changes, so a refused command uses up no id and no
    // place.
    if (pending_.size() >= limit_) {
        return {{}, std::to_string(pending_.size()) + " commands are waiting for their outcomes"};
    }
    if (command.await_ms != 0 && awaiting_ >= await_limit_) {
        return {{}, std::to_string(awaiting_) + " queries are waiting for their answers"};
    }
    std::string id = prefix_ + std::to_string(++next_);
    Pending p;
    // With a duration of 2000 ms and a grace of 500 ms the gateways have until 2500 ms after now.
    // The wait for an answer runs from now as well, not from the moment of sending.
    p.deadline = now + std::chrono::milliseconds(command.duration_ms) + grace_;
    p.await_deadline = now + std::chrono::milliseconds(command.await_ms);
    if (command.await_ms != 0) ++awaiting_;
    p.command = std::move(command);
    pending_.emplace(id, std::move(p));
    return {id, {}};
}

void CommandTracker::heard(const std::string &line) {
    if (awaiting_ == 0) return;
    std::string frame;
    for (auto &[id, p] : pending_) {
        if (p.command.await_ms == 0 || p.answers.size() >= gateway::kMaxAnswers ||
            !tool::answers_line(p.command.question, line)) {
            continue;
        }
        // The line is parsed only when some query accepts it, which spares the work for the many
        // pending commands it does not concern.
        if (frame.empty()) frame = frame_of(line);
        // The insert succeeds only for a frame this query has not stored yet, so a second
        // gateway's copy does not use up one of its answer places.
        if (p.answered_frames.insert(frame).second) p.answers.push_back(line);
    }
}

void CommandTracker::answered(const std::string &packet_id, const std::string &gateway, bool sent,
                              const std::string &reason) {
    const auto found = pending_.find(packet_id);
    // The id may belong to an outcome already taken, so an unknown one is passed over.
    if (found == pending_.end()) return;
    Pending &p = found->second;
    // A gateway's first word counts. This keeps it out of sent_by and refused at once, and a
    // repeated message cannot list it twice.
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
    return take(now, false);
}

std::vector<Outcome> CommandTracker::stopped() {
    // The latest possible time puts every deadline in the past and ends every wait for an answer,
    // so take empties pending_.
    return take(Clock::time_point::max(), true);
}

std::vector<Outcome> CommandTracker::take(Clock::time_point now, bool stopping) {
    std::vector<Outcome> done;
    for (auto at = pending_.begin(); at != pending_.end();) {
        const Pending &p = at->second;
        const std::set<std::string> &asked = p.command.gateways;
        // all_of is true for an empty set, hence the separate test: a command on the shared topic
        // has no list to complete and stays until its deadline.
        const bool all_answered =
            !asked.empty() && std::all_of(asked.begin(), asked.end(), [&p](const std::string &g) {
                return p.refused.count(g) > 0 ||
                       std::find(p.sent_by.begin(), p.sent_by.end(), g) != p.sent_by.end();
            });
        // A query on the air waits for its first answer; one that no
        // gateway sent has none to wait for.
        const bool waits_for_answer = p.command.await_ms != 0 && !p.sent_by.empty() &&
                                      p.answers.empty() && now < p.await_deadline;
        // A query due at 2500 ms with an await of 5000 ms, sent but unanswered, stays until 5000
        // ms. Once it has an answer, only the gateways or the first deadline hold it back.
        if ((all_answered || now >= p.deadline) && !waits_for_answer) {
            done.push_back(outcome_of(p, stopping));
            // p refers into the map entry, so it has to be read before the erase.
            if (p.command.await_ms != 0) --awaiting_;
            at = pending_.erase(at);
        } else {
            ++at;
        }
    }
    return done;
}

Outcome CommandTracker::outcome_of(const Pending &p, bool stopping) {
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
        if (!p.answers.empty()) {
            std::string list;
            // The lines are joined without quoting, so each must be JSON itself for the list to be
            // valid.
            for (const std::string &line : p.answers)
                list += (list.empty() ? "" : ",") + line;
            text.raw("answers", "[" + list + "]");
        } else if (c.await_ms != 0) {
            text.boolean("timeout", true);
            if (stopping) text.string("reason", "the hub stopped before an answer came");
        }
    } else if (stopping && (c.gateways.empty() || p.refused.size() < c.gateways.size())) {
        text.string("reason", "the hub stopped before its gateways answered");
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
