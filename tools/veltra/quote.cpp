#include "quote.hpp"

#include "utf8.hpp"

#include <cstdint>

namespace veltra::tool {

namespace {

// The length of the printable UTF-8 sequence at the start of text, 0 when
// it is none: C1 controls are as invisible as the C0 ones.
std::size_t utf8_length(std::string_view text) {
    const CodePoint c = next_code_point(text);
    return c.code >= 0x80 && c.code <= 0x9F ? 0 : c.length;
}

void escape(std::string &out, std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

} // namespace

namespace {

// Appends text escaped to out, at most max characters; returns the bytes taken.
std::size_t append_escaped(std::string &out, std::string_view text, std::size_t max) {
    std::size_t shown = 0;
    std::size_t i = 0;
    while (i < text.size() && shown < max) {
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
    return i;
}

} // namespace

std::string quote_input(std::string_view text) {
    std::string out = "'";
    const std::size_t taken = append_escaped(out, text, kQuoteMax);
    out += '\'';
    if (taken < text.size()) out += "...";
    return out;
}

std::string printable(std::string_view text) {
    std::string out;
    append_escaped(out, text, text.size());
    return out;
}

} // namespace veltra::tool
