// Times as text: ISO 8601 UTC with microseconds, from a btsnoop timestamp
// (microseconds since the start of year 0) or the wall clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace veltra::tool {

// "2024-05-01T12:00:00.000000Z" for times from 1970 to the end of 9999;
// "not a date (btsnoop time N)" for any other (a zero or garbled clock).
std::string capture_time(std::uint64_t btsnoop_us);

// A wall-clock time in the same form: every time the tool and the gateway
// write reads alike.
std::string time_text(std::chrono::system_clock::time_point when);

} // namespace veltra::tool
