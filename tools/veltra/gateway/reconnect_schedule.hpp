// When the gateway tries its brokers again: a wait that doubles from 1 s up
// to --reconnect-max, each drawn at random between 80 % and 100 % of it, so
// that a fleet which lost its broker at one instant does not return at one.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace veltra::gateway {

class ReconnectSchedule {
  public:
    explicit ReconnectSchedule(unsigned max_s, std::uint64_t seed = std::random_device{}());

    // The wait before the next round of attempts; each call doubles the next.
    std::chrono::milliseconds next();
    // After a connection that held: the next wait is the first again.
    void reset() { step_ms_ = kFirstMs; }

    static constexpr std::uint32_t kFirstMs = 1000;

  private:
    std::uint32_t max_ms_;
    std::uint32_t step_ms_ = kFirstMs;
    std::mt19937_64 random_;
};

} // namespace veltra::gateway
