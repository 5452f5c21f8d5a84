// Golden bytes written as hex text in tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::test {

using Bytes = std::vector<std::uint8_t>;

// "5a 07 ff" or "5a07ff": spaces are ignored.
inline Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(const std::uint8_t *data, std::size_t len) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < len; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 0xF];
    }
    return s;
}

inline std::string to_hex(const Bytes &b) {
    return to_hex(b.data(), b.size());
}

} // namespace veltra::test
