// One advertisement taken apart layer by layer, the way the library unwraps
// it: advertising-data structures, company identifier, carrier, body frame,
// payload, and the report or the reason there is none. Built only from the
// library's public functions, with the network key the library holds.
#pragma once

#include "hex.hpp"
#include "input.hpp"
#include "manufacturer_data.hpp"

#include <protocol_constants.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltra::tool {

// The radio frame's constants, as the library has them.
inline constexpr auto kSync = protocol::kSyncBytes;
inline constexpr std::size_t kRadioOffset = protocol::kSyncOffset;
inline constexpr int kChannel = protocol::kRadioChannel;

struct Field {
    Field(std::string name_, std::string value_, std::optional<bool> ok_ = std::nullopt)
        : name(std::move(name_)), value(std::move(value_)), ok(ok_) {}

    std::string name;
    std::string value;
    std::optional<bool> ok; // set where a value is checked against another
};

struct Layer {
    std::string name; // "advertising data", "company identifier", "carrier", ...
    std::vector<Field> fields;
};

struct Explanation {
    Bytes input; // the input: manufacturer data, company identifier first, or advertising data
    std::vector<Layer> layers;
    std::optional<std::string> report; // the library's report text
    std::string reason;                // why there is no report, or why it is empty
    std::string reason_layer;          // the layer the reason belongs to
    // Advertising data with several manufacturer-specific structures: one
    // analysis each; report is then the array of their reports.
    std::vector<Explanation> structures;
};

// The analysis of one piece of manufacturer data; another company's data is
// skipped, as decode skips it, unless options.any_company.
Explanation explain_manufacturer(const std::uint8_t *data, std::size_t len,
                                 const DecodeOptions &options);

// The analysis of one input as decode takes it: manufacturer data, data
// behind options.company, or advertising data (led by the advertising-data
// layer, with a Linux packet's leading length byte taken off).
Explanation explain_input(const Bytes &input, const DecodeOptions &options);

// One line saying why manufacturer data gave no report (or an empty one);
// empty when it gave a report with members.
std::string why_no_report(const std::uint8_t *data, std::size_t len, const DecodeOptions &options);

// Unless options.quiet: one line on standard error saying why data gave no
// report, or an empty one; nothing for a report with members.
void say_why_no_report(const std::uint8_t *data, std::size_t len, const Report &report,
                       const DecodeOptions &options);

// The explanation as text; the analyses of several structures indented below it.
void print_explanation_text(const Explanation &e, std::FILE *out);
// One JSON object on one line; several structures listed in its "structures".
void print_explanation_json(const Explanation &e, std::FILE *out);

// Explains every input, as text or one JSON object per input; returns the
// exit status: 1 when any input gave no report.
int explain_inputs(const std::vector<Bytes> &inputs, const DecodeOptions &options, bool json,
                   std::FILE *results);

// Explains the advertising data of each report of a btsnoop capture (path,
// or - for standard input), led by the report's time and advertiser.
int explain_capture(const std::string &path, const DecodeOptions &options, bool json,
                    std::FILE *results);

// Explains one input per line of in (see for_each_input_line).
int explain_lines(Source &in, const DecodeOptions &options, bool json, std::FILE *results);

} // namespace veltra::tool
