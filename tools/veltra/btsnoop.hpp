// Captures in the btsnoop format that `btmon -w` writes: every manufacturer-
// specific structure of every LE advertising report, decoded.
#pragma once

#include "hci.hpp"
#include "input.hpp"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace veltra::tool {

// What controllers give for an RSSI they do not know: shown as null.
inline constexpr std::int8_t kRssiUnknown = 127;

struct CaptureOptions {
    std::string path;           // "-" for standard input
    std::uint64_t dedup_ms = 0; // 0: print every report
    bool all = false;           // also the structures the library rejects
    bool any_company = false;   // also other companies' manufacturer data
};

// Prints advertisements one at a time as a capture's are printed, with the
// same dedup, and with the advertiser's address type after its address; for
// reports that arrive live.
class ReportPrinter {
  public:
    // addr: the advertiser's address text; line: the JSON object, no newline.
    using Emit = std::function<void(const std::string &addr, const std::string &line)>;

    ReportPrinter(const CaptureOptions &options, std::FILE *out);
    // Hands each line over instead of printing it.
    ReportPrinter(const CaptureOptions &options, Emit emit);
    ~ReportPrinter();
    ReportPrinter(const ReportPrinter &) = delete;
    ReportPrinter &operator=(const ReportPrinter &) = delete;

    // time: microseconds since year 0, as btsnoop records count it.
    void print(const hci::Report &report, std::uint64_t time);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct CaptureResult {
    bool ok;
    std::uint64_t offset; // of the record that failed, 0 for the file header
    std::string problem;
    int error; // errno when reading failed
};

// Hands each LE advertising report of the capture in `in` to each, with its
// time, up to the first record that is cut short or corrupt, or until each
// returns false.
using CaptureVisitor = std::function<bool(const hci::Report &report, std::uint64_t time)>;
CaptureResult read_capture_reports(Source &in, const CaptureVisitor &each);

// Prints one JSON line per report of the capture in `in`, up to the first
// record that is cut short or corrupt; stops early when results fails.
CaptureResult read_capture(Source &in, const CaptureOptions &options, std::FILE *results);

// The advertiser's address as text ("C0:FF:EE:00:00:01") and its type's name.
std::string address_text(const std::uint8_t *addr);
std::string address_type(std::uint8_t type);

// Reads the capture at path (- for standard input) through each. A truncated
// or corrupt capture gives what is whole, one error naming the record's
// offset, and status 1; else status 0.
int visit_capture(const std::string &path, std::FILE *results, const CaptureVisitor &each);

// Prints one JSON line per report (see visit_capture).
int decode_capture(const CaptureOptions &options, std::FILE *results);

} // namespace veltra::tool
