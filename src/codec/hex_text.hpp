// Hex text as the log lines and the reports print it: two lower-case digits
// per byte, high digit first, no separators.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace veltra::codec {

// Size of the log lines' text buffer; it holds 63 bytes and the terminator.
inline constexpr std::size_t kHexTextSize = 128;

// Zero-fills text_size bytes of text, then writes the hex text of as many of
// the data_len bytes as fit with a terminating zero. Always returns 0.
int bytes2hexStr(const std::uint8_t *data, int data_len, char *text, int text_size);

// The two hex digits of every byte value, so that a byte costs one copy.
inline constexpr auto kHexPairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t b = 0; b < pairs.size(); ++b)
        pairs[b] = {digits[b >> 4], digits[b & 0xF]};
    return pairs;
}();

// Writes the two hex digits of byte to text (no terminator).
inline void put_hex_byte(std::uint8_t byte, char *text) {
    std::memcpy(text, kHexPairs[byte].data(), 2);
}

// Writes the hex text of n bytes and its terminator, and nothing else: for
// callers that know their text fits.
inline void put_hex(const std::uint8_t *data, std::size_t n, char *text) {
    for (std::size_t i = 0; i < n; ++i)
        put_hex_byte(data[i], text + 2 * i);
    text[2 * n] = '\0';
}

} // namespace veltra::codec
