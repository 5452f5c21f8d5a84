// The tool's outputs: results on standard output, its own messages on
// standard error, and the library's messages through its log function: on
// standard error with --verbose, dropped otherwise.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace veltra::tool {

// Opens descriptors 0 to 2 on /dev/null where they are closed, before the
// tool opens anything, so that no file takes their place and no message
// lands in the results. Returns whether standard input was closed.
bool open_standard_descriptors();

// A library message as the tool logs it: a frame's header line without its
// key byte and checksum.
std::string without_key_byte(std::string_view message);

// Sends the library's messages to standard error (verbose) or nowhere.
void route_library_messages(bool verbose);

// Standard output as the results stream, line-buffered on a terminal;
// NULL with errno set when it cannot be set up.
std::FILE *open_results();

// Async-signal-safe: a write of the results that waits for its reader (a
// full pipe) gives up, now and from then on, failing with EINTR.
void give_up_blocked_writes();

// Writes out and closes results (a stream of open_results); on a write
// error says so with the system's reason. Returns whether all went out.
bool close_results(std::FILE *results);

// "veltra: <message>" on standard error, or where set_messages points.
void complain(const std::string &message);
void set_messages(std::FILE *out);

} // namespace veltra::tool
