// Hex text as the log lines and the reports print it: two lower-case digits
// per byte, high digit first, no separators.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltra::codec {

// Size of the log lines' text buffer; it holds 63 bytes and the terminator.
inline constexpr std::size_t kHexTextSize = 128;

// Zero-fills text_size bytes of text, then writes the hex text of as many of
// the data_len bytes as fit with a terminating zero. Always returns 0.
int bytes2hexStr(const std::uint8_t *data, int data_len, char *text, int text_size);

// Writes the two hex digits of byte to text (no terminator).
inline void put_hex_byte(std::uint8_t byte, char *text) {
    constexpr char digits[] = "0123456789abcdef";
    text[0] = digits[byte >> 4];
    text[1] = digits[byte & 0xF];
}

} // namespace veltra::codec
