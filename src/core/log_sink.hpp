// The one way the library prints: every log line and message goes through
// here, to the host's log function when one is installed, else to standard
// output exactly as printf would have written it.
#pragma once

#include <string_view>

namespace veltra::core {

// Delivers one whole message. Standard output gets message followed by
// line_end; a log function gets message alone.
void log_message(std::string_view message, std::string_view line_end = {});

// log_message of a printf-formatted text (at most 255 bytes are kept).
[[gnu::format(printf, 1, 2)]] void log_format(const char *format, ...);

} // namespace veltra::core
