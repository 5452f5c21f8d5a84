// The network key, from --key-file, --key or VELTRA_KEY. Its text never
// appears in any message: errors name where the key came from, not what it is.
#pragma once

#include "hex.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::tool {

using Key = std::array<std::uint8_t, 4>;

struct KeySource {
    std::string file; // --key-file
    std::string text; // --key
};

// A key file holds one short line; a larger file is no key file.
inline constexpr std::size_t kMaxKeyFile = 4096;

// The key in text: 8 hex digits (separators as parse_hex allows), white
// space around them and nothing else. The message names where, never the text.
Parsed<Key> parse_key(std::string_view text, const std::string &where);

// The key from the first source given: --key-file (a regular file of at
// most kMaxKeyFile bytes, read whole), then --key, then the
// environment variable VELTRA_KEY; all zero when there is none, as the
// library's own default.
Parsed<Key> resolve_key(const KeySource &source);

// Whether any of the three sources names a key.
bool key_given(const KeySource &source);

// The problem with a key text (8 hex digits), without repeating it; empty when fine.
std::string key_text_problem(const std::string &text);

} // namespace veltra::tool
