// `veltra scan`: passive scanning, one JSON line per advertisement as
// `decode --btsnoop` prints them, each written as it arrives.
#pragma once

#include "radio.hpp"

#include <cstdint>
#include <cstdio>

namespace veltra::tool {

struct ScanOptions {
    RadioOptions radio;
    std::uint64_t duration_ms = 0; // 0: until SIGINT or SIGTERM
    std::uint64_t dedup_ms = 0;
    bool any_company = false;
    bool all = false;
};

// Returns the exit status: 0 when scanning ended by time or signal.
int run_scan(const ScanOptions &options, std::FILE *results);

} // namespace veltra::tool
