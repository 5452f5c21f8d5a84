// Text to numbers and bytes, and bytes back to hex text: what every option
// value and every input line of the tool goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::tool {

using Bytes = std::vector<std::uint8_t>;

// A parsed value, or the problem in words for a usage message.
template <class T> struct Parsed {
    std::optional<T> value;
    std::string error; // set when value is empty

    explicit operator bool() const { return value.has_value(); }
};

// An unsigned integer in decimal or 0x-hex, at most max.
Parsed<std::uint64_t> parse_uint(std::string_view text, std::uint64_t max);

// A length of time in milliseconds, or in seconds with the suffix s (the
// suffix ms is also taken): "1500", "1500ms", "1.5s". Fractions round to
// the nearest millisecond; at least 1 ms and at most max_ms; nan, infinities
// and negative times are refused.
Parsed<std::uint64_t> parse_duration_ms(std::string_view text, std::uint64_t max_ms);

// Hex bytes, high digit first, with optional separators (space, tab, ':',
// '-') between whole bytes: "0a1b", "0a 1b", "0a:1b", "0a-1b".
Parsed<Bytes> parse_hex(std::string_view text);

// Comma-separated 16-bit integers (decimal or 0x-hex); empty text is the
// empty list.
Parsed<std::vector<std::uint16_t>> parse_u16_list(std::string_view text);

// Two lower-case digits per byte, joined by sep when it is not '\0'.
std::string to_hex(const std::uint8_t *data, std::size_t len, char sep = '\0');
inline std::string to_hex(const Bytes &bytes, char sep = '\0') {
    return to_hex(bytes.data(), bytes.size(), sep);
}

} // namespace veltra::tool
