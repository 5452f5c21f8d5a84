// The network key, from --key-file, --key or VELTRA_KEY. Its text never
// appears in any message: errors name where the key came from, not what it is.
#pragma once

#include "hex.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace veltra::tool {

using Key = std::array<std::uint8_t, 4>;

struct KeySource {
    std::string file; // --key-file
    std::string text; // --key
};

// The key from the first source given: --key-file, then --key, then the
// environment variable VELTRA_KEY; all zero when there is none, as the
// library's own default.
Parsed<Key> resolve_key(const KeySource &source);

// Whether any of the three sources names a key.
bool key_given(const KeySource &source);

// The problem with a key text (8 hex digits), without repeating it; empty when fine.
std::string key_text_problem(const std::string &text);

} // namespace veltra::tool
