// The tool's three outputs: results on the original standard output, its own
// messages on standard error, and the library's printf, which writes to file
// descriptor 1 and so is moved out of the way of the results.
#pragma once

#include <cstdio>
#include <string>

namespace veltra::tool {

// Opens descriptors 0 to 2 on /dev/null where they are closed, before the
// tool opens anything, so that no file takes their place and no message
// lands in the results. Returns whether standard input was closed.
bool open_standard_descriptors();

// Keeps the original standard output for results and points descriptor 1 at
// standard error (verbose) or /dev/null. Returns the results stream, or NULL
// with errno set. Results are line-buffered when they go to a terminal.
std::FILE *route_library_output(bool verbose);

// Writes out what the library has printed so far (verbose only matters).
void flush_library_output();

// Writes out and closes results (a stream of route_library_output); on a
// write error says so with the system's reason. Returns whether all went out.
bool close_results(std::FILE *results);

// The same for standard output, which stays open.
bool flush_stdout();

// "veltra: <message>" on standard error, or where set_messages points.
void complain(const std::string &message);
void set_messages(std::FILE *out);

} // namespace veltra::tool
