#include "quote.hpp"

#include <cstdint>

namespace veltra::tool {

namespace {

// The length of the valid UTF-8 sequence at the start of text, 0 when it is
// none (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t n = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, code = lead & 0x1FU, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, code = lead & 0x0FU, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, code = lead & 0x07U, least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0U) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3FU);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // C1 controls are as invisible as the C0 ones.
    const bool control = code >= 0x80 && code <= 0x9F;
    if (code < least || code > 0x10FFFF || surrogate || control) return 0;
    return n;
}

void escape(std::string &out, std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

} // namespace

std::string quote_input(std::string_view text) {
    std::string out = "'";
    std::size_t shown = 0;
    std::size_t i = 0;
    while (i < text.size() && shown < kQuoteMax) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += static_cast<char>(byte);
            ++i;
        } else if (const std::size_t n = byte >= 0x80 ? utf8_length(text.substr(i)) : 0; n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            escape(out, byte);
            ++i;
        }
        ++shown;
    }
    out += '\'';
    if (i < text.size()) out += "...";
    return out;
}

} // namespace veltra::tool
