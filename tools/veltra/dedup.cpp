/*
 * Remembers when each key was last printed, with a map for lookup and a list for age. The two
 * always hold the same keys. Calling printed only for what really was printed keeps a dropped
 * repeat from extending the window.
 */
#include "dedup.hpp"

namespace veltra::tool {

Dedup::Dedup(std::uint64_t window_ms, std::size_t capacity)
    : window_us_(window_ms * 1000), capacity_(capacity) {}

bool Dedup::within(std::uint64_t a, std::uint64_t b) const {
    // Subtracting the smaller from the larger keeps the unsigned result from wrapping. With a
    // window of 5 ms, times 1000 and 5999 are within it, 1000 and 6000 are not.
    return (a > b ? a - b : b - a) < window_us_;
}

bool Dedup::repeats(const std::string &key, std::uint64_t now_us) const {
    if (window_us_ == 0) return false;
    const auto found = times_.find(key);
    return found != times_.end() && within(found->second.time, now_us);
}

void Dedup::printed(const std::string &key, std::uint64_t now_us) {
    if (window_us_ == 0 || capacity_ == 0) return;
    // Forget what no later report can repeat, as long as the clock runs forward.
    while (!order_.empty()) {
        const auto oldest = times_.find(order_.front());
        // An entry later than now means the clock went back, so it is kept.
        if (within(oldest->second.time, now_us) || oldest->second.time > now_us) break;
        times_.erase(oldest);
        order_.pop_front();
    }
    if (const auto found = times_.find(key); found != times_.end()) {
        // splice moves the node itself, so the stored iterator stays valid.
        order_.splice(order_.end(), order_, found->second.age);
        found->second.time = now_us;
        return;
    }
    if (times_.size() == capacity_) {
        times_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(key);
    times_.emplace(key, Held{now_us, std::prev(order_.end())});
}

} // namespace veltra::tool
