// The tool's three outputs: results on the original standard output, its own
// messages on standard error, and the library's printf, which writes to file
// descriptor 1 and so is moved out of the way of the results.
#pragma once

#include <cstdio>
#include <string>

namespace veltra::tool {

// Keeps the original standard output for results and points descriptor 1 at
// standard error (verbose) or /dev/null. Returns the results stream, or NULL
// with errno set. Results are line-buffered when they go to a terminal.
std::FILE *route_library_output(bool verbose);

// Writes out what the library has printed so far (verbose only matters).
void flush_library_output();

// "veltra: <message>" on standard error.
void complain(const std::string &message);

} // namespace veltra::tool
