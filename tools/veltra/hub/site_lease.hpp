// Which of the hubs started for one site acts for it. Each hub publishes a
// claim (not retained) every period on veltra/<site>/hub/claim: its instance
// and when it started. The hub that started first among those heard within
// the last few periods leads; the others stand by, and the first of them
// takes over once the leader's claims stop. A new hub listens for a period
// and a half before it may lead, so that it finds a leader already there.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace veltra::hub {

struct LeaseTiming {
    std::chrono::milliseconds period{1000};
    int missed = 3; // periods without a claim before a hub counts as gone
};

class SiteLease {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Role { listening, leading, standing_by };

    // instance: unique to this run; since_ms: its start, milliseconds of the
    // system clock since 1970 (comparable between machines).
    SiteLease(std::string hub_id, std::string instance, std::uint64_t since_ms,
              Clock::time_point start, LeaseTiming timing);

    // A claim payload from the claim topic; this hub's own are ignored.
    void heard(const std::string &payload, Clock::time_point now);

    Role role(Clock::time_point now);
    // The claim to publish now, or empty when the last is recent enough.
    std::string claim_due(Clock::time_point now);
    // The id of the hub that leads (this one's when it does).
    std::string leader(Clock::time_point now);

  private:
    struct Rival {
        std::string hub_id;
        std::uint64_t since_ms;
        Clock::time_point last;
    };
    void forget(Clock::time_point now);

    std::string hub_id_;
    std::string instance_;
    std::uint64_t since_ms_;
    Clock::time_point start_;
    LeaseTiming timing_;
    Clock::time_point last_claim_{};
    bool claimed_ = false;
    std::map<std::string, Rival> rivals_; // by instance
};

} // namespace veltra::hub
