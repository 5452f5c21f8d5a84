// One advertisement taken apart layer by layer, the way the library unwraps
// it: advertising-data structures, company identifier, carrier, body frame,
// payload, and the report or the reason there is none. Built only from the
// library's public functions, with the network key the library holds.
#pragma once

#include "decode.hpp"
#include "hex.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltra::tool {

// The radio frame's sync bytes, as they read once bit-reversed.
inline constexpr std::array<std::uint8_t, 6> kSync = {0x71, 0x0F, 0x55, 0xC3, 0xC2, 0xC1};
// Where the sender's whitening sequence meets the radio frame: behind a
// 2-byte PDU header, a 6-byte address and the 7-byte advertising head.
inline constexpr std::size_t kRadioOffset = 15;
inline constexpr int kChannel = 37;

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
    Bytes input; // the manufacturer data, company identifier first
    std::vector<Layer> layers;
    std::optional<std::string> report; // the library's report text
    std::string reason;                // why there is no report, or why it is empty
    std::string reason_layer;          // the layer the reason belongs to
};

// The analysis of one manufacturer-data input; another company's data is
// skipped, as decode skips it, unless any_company.
Explanation explain_manufacturer(const std::uint8_t *data, std::size_t len, bool any_company);

// The analyses of one input as decode takes it: manufacturer data, data
// behind options.company, or advertising data with one analysis per
// manufacturer-specific structure (each led by the advertising-data layer).
std::vector<Explanation> explain_input(const Bytes &input, const DecodeOptions &options);

// One line saying why manufacturer data gave no report (or an empty one);
// empty when it gave a report with members.
std::string why_no_report(const std::uint8_t *data, std::size_t len, bool any_company);

// Unless options.quiet: one line on standard error saying why data gave no
// report, or an empty one; nothing for a report with members.
void say_why_no_report(const std::uint8_t *data, std::size_t len, const Report &report,
                       const DecodeOptions &options);

void print_explanation_text(const Explanation &e, std::FILE *out);
// One JSON object on one line.
void print_explanation_json(const Explanation &e, std::FILE *out);

// Explains every input, as text or one JSON object per line; returns the
// exit status: 1 when any input gave no report.
int explain_inputs(const std::vector<Bytes> &inputs, const DecodeOptions &options, bool json,
                   std::FILE *results);

// Explains one input per line of in (see for_each_input_line).
int explain_lines(Source &in, const DecodeOptions &options, bool json, std::FILE *results);

} // namespace veltra::tool
