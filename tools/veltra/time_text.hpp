// Times as the tool's JSON lines print them.
#pragma once

#include <cstdint>
#include <string>

namespace veltra::tool {

// UTC with microseconds: 2024-05-01T12:00:00.000000Z.
std::string iso_time_utc(std::int64_t unix_us);

// The system clock now, in microseconds since 1970.
std::int64_t unix_now_us();

} // namespace veltra::tool
