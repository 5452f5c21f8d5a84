// Decode intake: manufacturer data or raw advertising data, from arguments
// or one input per line, through veltra_upload_parse to JSON lines.
#pragma once

#include "hex.hpp"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltra::tool {

struct DecodeOptions {
    std::optional<std::uint16_t> company; // put back in front of each input
    bool ad = false;                      // inputs are advertising data
    bool wrap = false;
    bool all = false;
    bool quiet = false; // no line on standard error for an input without a report
};

// A report text of the library, released with free() (the default hooks).
struct FreeReport {
    void operator()(char *text) const;
};
using Report = std::unique_ptr<char, FreeReport>;

// The report of manufacturer data, company identifier first; empty when the
// library rejects it.
Report decode_manufacturer(const std::uint8_t *data, std::size_t len);

// Calls visit(data, len) with the manufacturer data (type 0xFF structures,
// company identifier first) of raw advertising data. The protocol's own
// packets give that structure the length 0xFF, so a structure that claims
// more than remains takes what remains; a zero length ends the walk.
void for_each_manufacturer_data(
    const std::uint8_t *ad, std::size_t len,
    const std::function<void(const std::uint8_t *, std::size_t)> &visit);

// The report text, or null when there is none.
std::string report_or_null(const Report &report);

// Decodes the inputs given as arguments (already known to be hex). Returns
// the exit status: 1 when any input gave no report.
int decode_inputs(const std::vector<Bytes> &inputs, const DecodeOptions &options,
                  std::FILE *results);

// Decodes one input per line of in, in constant memory. Returns the exit status.
int decode_lines(std::FILE *in, const DecodeOptions &options, std::FILE *results);

} // namespace veltra::tool
