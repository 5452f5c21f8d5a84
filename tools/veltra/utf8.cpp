/*
 * Decodes one sequence per call: the lead byte sets the length and least value, continuation bytes
 * add six bits each, then the range is checked.
 */
#include "utf8.hpp"

namespace veltra::tool {

CodePoint next_code_point(std::string_view text) {
    if (text.empty()) return {};
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t n = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    // C0 and C1 could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2, code = lead & 0x1FU, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3, code = lead & 0x0FU, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4, code = lead & 0x07U, least = 0x10000;
    } else {
        return {};
    }
    // Must precede the loop, which reads up to byte n - 1.
    if (text.size() < n) return {};
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0U) != 0x80) return {};
        code = code << 6 | (byte(i) & 0x3FU);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // E0 80 80 gives 0, under 0x800, so it fails as overlong.
    if (code < least || code > 0x10FFFF || surrogate) return {};
    return {code, n};
}

} // namespace veltra::tool
