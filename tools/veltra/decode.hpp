// Decode intake: manufacturer data or raw advertising data, from arguments
// or one input per line, through veltra_upload_parse to JSON lines.
#pragma once

#include "hex.hpp"
#include "input.hpp"

#include <veltra/veltra.h>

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
    bool any_company = false; // also other companies' manufacturer data
    bool quiet = false;       // no line on standard error for an input without a report
};

// The company identifier of this protocol's manufacturer data.
inline constexpr std::uint16_t kCompanyId = VELTRA_COMPANY_ID;

// A report text of the library, released with free() (the default hooks).
struct FreeReport {
    void operator()(char *text) const;
};
using Report = std::unique_ptr<char, FreeReport>;

// The report of manufacturer data, company identifier first; empty when the
// library rejects it, or when the data is another company's and any_company
// is not set (other companies' data would now and then read as a report).
Report decode_manufacturer(const std::uint8_t *data, std::size_t len, bool any_company);

// One structure of raw advertising data: where its length byte stands, the
// length it claims, and the bytes it takes (type first; none when the length
// byte is the last byte).
struct AdStructure {
    std::size_t at;
    std::size_t claimed;
    const std::uint8_t *body;
    std::size_t size;
};

// Calls visit for each structure of raw advertising data. The protocol's own
// packets give their manufacturer structure the length 0xFF, so a structure
// that claims more than remains takes what remains; a zero length ends the walk.
void for_each_ad_structure(const std::uint8_t *ad, std::size_t len,
                           const std::function<void(const AdStructure &)> &visit);

// Calls visit(data, len) with the manufacturer data (type 0xFF structures,
// company identifier first) of raw advertising data.
void for_each_manufacturer_data(
    const std::uint8_t *ad, std::size_t len,
    const std::function<void(const std::uint8_t *, std::size_t)> &visit);

// The report text, or null when there is none.
std::string report_or_null(const Report &report);

// Decodes the inputs given as arguments (already known to be hex). Returns
// the exit status: 1 when any input gave no report.
int decode_inputs(const std::vector<Bytes> &inputs, const DecodeOptions &options,
                  std::FILE *results);

// The longest input line, in bytes: far longer than any advertising data
// written as hex with separators.
inline constexpr std::size_t kMaxLine = 4096;

// Calls each for every input of one hex input per line of in, in constant
// memory, skipping blank lines; a line that is too long or no hex is
// complained about with its number and handed over as null. Stops when
// results fails. Returns the exit status: 1 when each returned false for any
// line (it gave no report), a line was bad, or reading failed.
int for_each_input_line(Source &in, std::FILE *results,
                        const std::function<bool(const Bytes *input)> &each);

// Decodes one input per line of in (see for_each_input_line); with
// options.all a bad line prints null as an input without a report does.
int decode_lines(Source &in, const DecodeOptions &options, std::FILE *results);

} // namespace veltra::tool
