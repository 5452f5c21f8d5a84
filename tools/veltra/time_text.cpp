/*
 * Splits a microsecond count into whole seconds for the calendar fields and a remainder for the
 * fraction; the clock reading uses the same unit.
 */
#include "time_text.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace veltra::tool {

std::string iso_time_utc(std::int64_t unix_us) {
    std::int64_t seconds = unix_us / 1000000;
    std::int64_t micros = unix_us % 1000000;
    // Division truncates toward zero, so -1 gives 0 and -1; borrowing a second yields
    // 1969-12-31T23:59:59.999999Z.
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%06lldZ", static_cast<long long>(micros));
    return text;
}

std::int64_t unix_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace veltra::tool
