// A btsnoop timestamp as text: microseconds since the start of year 0 as an
// ISO 8601 UTC time, or a text that says it is no date.
#pragma once

#include <cstdint>
#include <string>

namespace veltra::tool {

// "2024-05-01T12:00:00.000000Z" for times from 1970 to the end of 9999;
// "not a date (btsnoop time N)" for any other (a zero or garbled clock).
std::string capture_time(std::uint64_t btsnoop_us);

} // namespace veltra::tool
