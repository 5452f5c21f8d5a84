// Input quoted back in a message: whatever bytes a user or a file handed
// over, the message stays one short line of printable text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltra::tool {

// The most characters of input a message quotes.
inline constexpr std::size_t kQuoteMax = 40;

// 'text' with control characters, backslashes and bytes that are no valid
// UTF-8 written as \xNN, cut after kQuoteMax characters with "...".
std::string quote_input(std::string_view text);

// text escaped as quote_input escapes it, whole and without quotes: for a
// message that repeats what it was given (a parser's, say).
std::string printable(std::string_view text);

} // namespace veltra::tool
