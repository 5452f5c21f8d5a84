// The network key the tests scramble with, in each form they hand it over:
// bytes for the library, text for --key, an environment entry for the tool.
// The golden frames of the suites and the btsnoop fixture are scrambled with it.
#pragma once

#include <array>
#include <cstdint>

namespace veltra::test {

inline constexpr std::array<std::uint8_t, 4> kTestKey = {0x11, 0x22, 0x33, 0x44};
inline constexpr const char *kTestKeyText = "11223344";
inline constexpr const char *kTestKeyEnv = "VELTRA_KEY=11223344";

} // namespace veltra::test
