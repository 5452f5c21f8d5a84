// --dedup: a report equal to one printed for the same advertiser within the
// window is a repeat, whichever way the capture's clock went in between.
// Memory stays bounded: at most a fixed number of advertisements are held,
// the one printed longest ago dropped first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>

namespace veltra::tool {

inline constexpr std::size_t kDedupCapacity = 65536;
// The longest --dedup window: a day; longer would keep every advertisement
// of a capture.
inline constexpr std::uint64_t kMaxDedupMs = 86400000;

class Dedup {
  public:
    explicit Dedup(std::uint64_t window_ms, std::size_t capacity = kDedupCapacity);

    // Whether key (advertiser and data) was printed within the window of now.
    bool repeats(const std::string &key, std::uint64_t now_us) const;
    // Remembers that key was printed at now.
    void printed(const std::string &key, std::uint64_t now_us);

    std::size_t held() const { return times_.size(); }

  private:
    struct Held {
        std::uint64_t time;
        std::list<std::string>::iterator age;
    };
    bool within(std::uint64_t a, std::uint64_t b) const;

    std::uint64_t window_us_;
    std::size_t capacity_;
    std::unordered_map<std::string, Held> times_;
    std::list<std::string> order_; // printed longest ago first
};

} // namespace veltra::tool
