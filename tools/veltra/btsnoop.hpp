// Captures in the btsnoop format that `btmon -w` writes: every manufacturer-
// specific structure of every LE advertising report, decoded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace veltra::tool {

struct CaptureOptions {
    std::string path;           // "-" for standard input
    std::uint64_t dedup_ms = 0; // 0: print every report
    bool all = false;           // also the structures the library rejects
};

// Prints one JSON line per report. A truncated or corrupt capture gives what
// is whole, one error naming the record's offset, and status 1.
int decode_capture(const CaptureOptions &options, std::FILE *results);

} // namespace veltra::tool
