// Library-wide state shared by every command: the sequence counter's step.
#pragma once

#include <cstdint>

namespace veltra::core {

// Advances the one sequence counter of the library and returns the new
// number: a random start in 1..254, then +1, wrapping from 255 to 1. Safe
// from several threads at once: each call gets a number of its own.
std::uint8_t next_header_seq();

} // namespace veltra::core
