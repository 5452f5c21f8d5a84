/*
 * Turns btsnoop microsecond counts into ISO 8601 UTC text by splitting them into whole days, for
 * the calendar, and a remainder, for the clock. time_text converts a wall-clock time to the same
 * count first, so both share one format.
 */
#include "capture_time.hpp"

#include "capture.hpp"

#include <chrono>
#include <cstdio>

namespace veltra::tool {

namespace {

constexpr std::uint64_t kUnixEpoch = hci::kBtsnoopUnixEpoch;
constexpr std::uint64_t kUsPerDay = 86400ULL * 1000000ULL;
// 1970-01-01 to 10000-01-01.
constexpr std::uint64_t kDaysToYear10000 = 2932897;

} // namespace

std::string capture_time(std::uint64_t btsnoop_us) {
    // The epoch test comes first because the unsigned subtraction would wrap for earlier times.
    // The upper limit keeps the year at four digits.
    if (btsnoop_us < kUnixEpoch || (btsnoop_us - kUnixEpoch) / kUsPerDay >= kDaysToYear10000) {
        return "not a date (btsnoop time " + std::to_string(btsnoop_us) + ")";
    }
    const std::uint64_t unix_us = btsnoop_us - kUnixEpoch;
    const std::uint64_t day_us = unix_us % kUsPerDay;
    const std::chrono::year_month_day date{
        std::chrono::sys_days{std::chrono::days{static_cast<int>(unix_us / kUsPerDay)}}};
    // For 90061000007 microseconds after 1970 began, one day is taken off and 3661 seconds remain:
    // 1970-01-02T01:01:01.000007Z.
    const std::uint64_t seconds = day_us / 1000000;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02u:%02u:%02u.%06uZ", int{date.year()},
                  unsigned{date.month()}, unsigned{date.day()},
                  static_cast<unsigned>(seconds / 3600), static_cast<unsigned>(seconds / 60 % 60),
                  static_cast<unsigned>(seconds % 60), static_cast<unsigned>(day_us % 1000000));
    return text;
}

std::string time_text(std::chrono::system_clock::time_point when) {
    return capture_time(hci::btsnoop_time(when));
}

} // namespace veltra::tool
