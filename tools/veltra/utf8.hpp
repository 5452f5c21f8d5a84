// UTF-8 as received: what is valid, checked a sequence at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltra::tool {

struct CodePoint {
    std::uint32_t code = 0;
    std::size_t length = 0; // 0: no valid sequence starts here
};

// The code point at the start of text. Overlong forms, surrogates, code
// points past U+10FFFF and cut sequences are invalid (length 0).
CodePoint next_code_point(std::string_view text);

} // namespace veltra::tool
