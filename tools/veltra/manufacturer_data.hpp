// Manufacturer data and the advertising data around it: what decode,
// explain, capture reading and scan all take apart the same way.
#pragma once

#include "hex.hpp"

#include <veltra/veltra.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veltra::tool {

// How inputs are taken, and what is said about them.
struct DecodeOptions {
    std::optional<std::uint16_t> company; // put back in front of each input
    bool ad = false;                      // inputs are advertising data
    bool wrap = false;
    bool all = false;
    bool any_company = false; // also other companies' manufacturer data
    bool quiet = false;       // no line on standard error for an input without a report
    bool key_given = true;    // a network key was given, so scrambled frames can be read
};

// The company identifier of this protocol's manufacturer data.
inline constexpr std::uint16_t kCompanyId = VELTRA_COMPANY_ID;
// The advertising-data type of manufacturer-specific data.
inline constexpr std::uint8_t kManufacturerSpecific = 0xFF;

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

// Where the advertising data of an input begins: 1 for a Linux packet (the
// tool's --carrier linux output), whose leading byte counts the bytes after
// it and whose data has manufacturer data only when read from there; else 0.
std::size_t advertising_data_start(const std::uint8_t *input, std::size_t len);

// The report text, or null when there is none.
std::string report_or_null(const Report &report);

} // namespace veltra::tool
