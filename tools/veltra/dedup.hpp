// Drops a repeat: a key seen again within a window of time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

namespace veltra::tool {

// Remembers what was printed within the window, and nothing older.
class Dedup {
  public:
    explicit Dedup(std::uint64_t window_ms)
        : window_us_(static_cast<std::int64_t>(window_ms) * 1000) {}

    bool repeats(const std::string &key, std::int64_t now) {
        if (window_us_ == 0) return false;
        while (!order_.empty() && now - order_.front().first >= window_us_) {
            const auto found = printed_.find(order_.front().second);
            if (found != printed_.end() && found->second == order_.front().first) {
                printed_.erase(found);
            }
            order_.pop_front();
        }
        const auto found = printed_.find(key);
        return found != printed_.end() && now - found->second < window_us_;
    }

    void printed(const std::string &key, std::int64_t now) {
        if (window_us_ == 0) return;
        printed_[key] = now;
        order_.emplace_back(now, key);
    }

  private:
    std::int64_t window_us_;
    std::unordered_map<std::string, std::int64_t> printed_;
    std::deque<std::pair<std::int64_t, std::string>> order_;
};

} // namespace veltra::tool
