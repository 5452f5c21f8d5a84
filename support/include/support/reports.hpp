// Report texts and the body frames they come from, for the decoder suites.
#pragma once

#include "support/hex.hpp"

#include <veltra/veltra.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace veltra::test {

// Appends a report to the file VELTRA_REPORT_LOG names, when it names one,
// so that the report schema check sees every report the suites produce.
inline void log_report(const std::string &text) {
    const char *path = std::getenv("VELTRA_REPORT_LOG");
    if (path == nullptr || *path == '\0') return;
    if (std::FILE *log = std::fopen(path, "a")) {
        std::fprintf(log, "%s\n", text.c_str());
        std::fclose(log);
    }
}

// A decoder's report text, or "null" for no report; the text is released.
inline std::string text_of(char *report) {
    if (report == nullptr) return "null";
    std::string text{report};
    std::free(report);
    log_report(text);
    return text;
}

inline Bytes concat(Bytes head, const Bytes &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// An unscrambled body frame: header byte 0, sequence and key bytes 0, the
// checksum, then the payload.
inline Bytes body(std::uint8_t lead, std::string_view payload_hex) {
    Bytes frame = concat({lead, 0, 0, 0}, hex(payload_hex));
    frame[3] = hx_ble_veltra_checksum(frame.data(), static_cast<int>(frame.size()));
    return frame;
}

} // namespace veltra::test
