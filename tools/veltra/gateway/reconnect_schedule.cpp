/*
 * Takes the current step, doubles the stored one up to the cap, and draws the wait from the step
 * taken.
 */
#include "reconnect_schedule.hpp"

#include <algorithm>

namespace veltra::gateway {

ReconnectSchedule::ReconnectSchedule(unsigned max_s, std::uint64_t seed)
    : max_ms_(std::max<std::uint32_t>(kFirstMs, max_s * 1000U)), random_(seed) {}

std::chrono::milliseconds ReconnectSchedule::next() {
    const std::uint32_t step = std::min(step_ms_, max_ms_);
    step_ms_ = std::min(max_ms_, step_ms_ * 2);
    // A step of 1000 draws 800 to 1000, both included.
    std::uniform_int_distribution<std::uint32_t> share(step - step / 5, step);
    return std::chrono::milliseconds(share(random_));
}

} // namespace veltra::gateway
