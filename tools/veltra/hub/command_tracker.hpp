// The commands the hub has handed to gateways, until each has its one
// outcome: when every gateway it went to has answered, or when the longest
// a gateway may take is over (the advertisement and a grace time), naming
// the gateways that sent it, refused it or never answered. A query with
// "await" also waits, once sent, for the first report that answers it, or
// until its timeout from when it was handed out.
#pragma once

#include "answers.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace veltra::hub {

struct HandedCommand {
    std::string id; // the sender's, echoed
    bool has_id = false;
    std::string command;
    int addr = -1; // the node, for a command on its topic
    std::string time;
    std::string mode;
    bool scrambled = true;
    int seq = 0;       // the frame's sequence number
    std::string frame; // an unscrambled frame's, shown; a scrambled one's never is
    std::string packet;
    std::uint32_t duration_ms = 0;
    // The gateways it went to; empty when it went to the site's shared
    // topic and any gateway of the site may answer.
    std::set<std::string> gateways;
    // "await": {"timeout_ms": N}; 0 for none.
    std::uint32_t await_ms = 0;
    tool::Question question;
};

struct Outcome {
    bool sent; // by at least one gateway: the sent topic, else the error topic
    std::string json;
};

class CommandTracker {
  public:
    using Clock = std::chrono::steady_clock;

    // prefix: begins every id this hub hands out, so that outcomes of other
    // hubs' packets are told apart; limit: commands awaiting outcomes at
    // once; await_limit: of them, the queries awaiting answers.
    CommandTracker(std::string prefix, std::size_t limit, std::size_t await_limit,
                   std::chrono::milliseconds grace);

    // The id to hand the packet out with, or the reason it cannot be (a
    // limit is reached).
    struct HandOut {
        std::string packet_id;
        std::string refusal;
    };
    HandOut hand_out(HandedCommand command, Clock::time_point now);

    // A gateway's outcome for a packet (its id as handed out): sent, or
    // refused with the reason.
    void answered(const std::string &packet_id, const std::string &gateway, bool sent,
                  const std::string &reason);

    // A line a gateway heard (its report topic's message): an answer to
    // every awaiting query it answers, one copy per frame however many
    // gateways heard it.
    void heard(const std::string &line);

    // The commands whose outcome is complete.
    std::vector<Outcome> finished(Clock::time_point now);
    // Every outcome, with what is known now: the hub stops.
    std::vector<Outcome> stopped();

    std::size_t waiting() const { return pending_.size(); }
    std::size_t awaiting() const { return awaiting_; }

  private:
    struct Pending {
        HandedCommand command;
        Clock::time_point deadline;
        std::vector<std::string> sent_by;
        std::map<std::string, std::string> refused; // by gateway: the reason
        Clock::time_point await_deadline;
        std::vector<std::string> answers;
        std::set<std::string> answered_frames; // the frames (or data) of the answers
    };
    static Outcome outcome_of(const Pending &p, bool stopping);
    std::vector<Outcome> take(Clock::time_point now, bool stopping);

    std::string prefix_;
    std::size_t limit_;
    std::size_t await_limit_;
    std::size_t awaiting_ = 0;
    std::chrono::milliseconds grace_;
    std::uint64_t next_ = 0;
    std::map<std::string, Pending> pending_;
};

} // namespace veltra::hub
