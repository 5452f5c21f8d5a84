/*
 * Turns text into integers, durations, byte strings and lists of 16-bit numbers, and turns bytes
 * back into hex. Each parser returns a Parsed that holds either the value or a message quoting the
 * input, so a caller tests it before reading value. The integer and duration parsers trim first
 * and then need std::from_chars to use up the whole text; parse_u16_list hands each of its items
 * to parse_uint, while parse_hex reads digit pairs by itself. No state is kept between calls.
 */
#include "hex.hpp"

#include "quote.hpp"

#include <charconv>
#include <cmath>

namespace veltra::tool {

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == ':' || c == '-';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

Parsed<std::uint64_t> parse_uint(std::string_view text, std::uint64_t max) {
    const std::string_view digits = trim(text);
    // A bare "0x" is too short to count as hex, so it is read as decimal, stops at the x and is
    // refused.
    const bool hex =
        digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    const std::string_view body = hex ? digits.substr(2) : digits;
    std::uint64_t value = 0;
    const auto [end, ec] =
        std::from_chars(body.data(), body.data() + body.size(), value, hex ? 16 : 10);
    // On overflow from_chars still moves end past all the digits, so 99999999999999999999 passes
    // this test and gets the range message below. A sign is refused here, since from_chars takes
    // none for unsigned types.
    if (body.empty() || ec == std::errc::invalid_argument || end != body.data() + body.size()) {
        return {{}, quote_input(text) + " is not an integer; expected decimal or 0x-hex"};
    }
    if (ec == std::errc::result_out_of_range || value > max) {
        return {{}, quote_input(text) + " is out of range; expected 0 to " + std::to_string(max)};
    }
    return {value, {}};
}

Parsed<std::uint64_t> parse_duration_ms(std::string_view text, std::uint64_t max_ms) {
    std::string_view number = trim(text);
    double scale = 1;
    // The suffix ms has to be tried first: "1500ms" also ends with s, and taking off only the s
    // would leave "1500m", which is no number.
    if (number.ends_with("ms")) {
        number.remove_suffix(2);
    } else if (number.ends_with("s")) {
        number.remove_suffix(1);
        scale = 1000;
    }
    double value = 0;
    // The fixed format takes no exponent, so "1e3" stops at the e and is refused.
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                           std::chars_format::fixed);
    const std::string expected = "; expected 1 to " + std::to_string(max_ms) +
                                 " milliseconds, or seconds with the suffix s (such as 2.5s)";
    if (number.empty() || ec != std::errc() || end != number.data() + number.size() ||
        !std::isfinite(value)) {
        return {{}, quote_input(text) + " is not a duration" + expected};
    }
    const double ms = std::round(value * scale);
    // The range applies to the rounded time: 0.4 becomes 0 and is refused, 0.5 becomes 1 and
    // passes. It is tested before the cast because converting a double that does not fit the
    // integer type is undefined.
    if (!(ms >= 1 && ms <= static_cast<double>(max_ms))) {
        return {{}, quote_input(text) + " is out of range" + expected};
    }
    return {static_cast<std::uint64_t>(ms), {}};
}

Parsed<Bytes> parse_hex(std::string_view text) {
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_separator(text[i])) {
            ++i;
            continue;
        }
        const int high = digit_value(text[i]);
        // A digit without a partner gets -1 here, so "0a1" is refused. So is "0:a1", as separators
        // are skipped only where a byte may begin.
        const int low = i + 1 < text.size() ? digit_value(text[i + 1]) : -1;
        if (high < 0 || low < 0) {
            return {{},
                    quote_input(text) +
                        " is not hex bytes; expected pairs of hex digits, optionally separated "
                        "by spaces, ':' or '-' (e.g. 0a1b or 0a:1b)"};
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        i += 2;
    }
    return {std::move(bytes), {}};
}

Parsed<std::vector<std::uint16_t>> parse_u16_list(std::string_view text) {
    std::vector<std::uint16_t> values;
    if (trim(text).empty()) return {values, {}};
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // For the last item comma is npos, and substr cuts the oversized length to the end of the
        // text. A trailing comma leaves an empty item, which parse_uint refuses.
        const std::string_view item = text.substr(start, comma - start);
        const Parsed<std::uint64_t> value = parse_uint(item, 0xFFFF);
        if (!value) {
            return {{},
                    "address list " + quote_input(text) + ": " + value.error +
                        " (comma-separated, e.g. 0x0101,0x0102)"};
        }
        values.push_back(static_cast<std::uint16_t>(*value.value));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return {std::move(values), {}};
}

std::string to_hex(const std::uint8_t *data, std::size_t len, char sep) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(len * 3);
    for (std::size_t i = 0; i < len; ++i) {
        if (sep != '\0' && i != 0) text.push_back(sep);
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0xF]);
    }
    return text;
}

} // namespace veltra::tool
