// Captures in the btsnoop format that `btmon -w` writes: every manufacturer-
// specific structure of every LE advertising report, decoded.
#pragma once

#include "input.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace veltra::tool {

struct CaptureOptions {
    std::string path;           // "-" for standard input
    std::uint64_t dedup_ms = 0; // 0: print every report
    bool all = false;           // also the structures the library rejects
    bool any_company = false;   // also other companies' manufacturer data
};

struct CaptureResult {
    bool ok;
    std::uint64_t offset; // of the record that failed, 0 for the file header
    std::string problem;
    int error; // errno when reading failed
};

// Prints one JSON line per report of the capture in `in`, up to the first
// record that is cut short or corrupt; stops early when results fails.
CaptureResult read_capture(Source &in, const CaptureOptions &options, std::FILE *results);

// Prints one JSON line per report. A truncated or corrupt capture gives what
// is whole, one error naming the record's offset, and status 1.
int decode_capture(const CaptureOptions &options, std::FILE *results);

} // namespace veltra::tool
