/*
 * Turns each input into one line of JSON and tells the caller whether any part of it decoded. Both
 * entry points hand their inputs to decode_one, which picks one of three readings of the bytes:
 * advertising data to be split into structures, a payload whose company identifier was given
 * separately, or complete manufacturer data. These readings share one emit step. It collects the
 * lines first and writes nothing, because only their final count decides between a bare value and
 * an array.
 */
#include "decode.hpp"

#include "explain.hpp"
#include "line_reader.hpp"
#include "quote.hpp"
#include "streams.hpp"

#include <veltra/veltra.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace veltra::tool {

namespace {

// One decoded piece of manufacturer data as it is printed.
std::string shown(const std::uint8_t *data, std::size_t len, const Report &report, bool wrap) {
    const std::string text = report_or_null(report);
    return wrap ? "{\"data\":\"" + to_hex(data, len) + "\",\"report\":" + text + "}" : text;
}

// Writes the line of one input; returns whether it gave a report. Advertising
// data gives one line too: the one structure's report, or the array of them
// when several are shown.
bool decode_one(const Bytes &input, const DecodeOptions &options, std::FILE *out) {
    std::vector<std::string> lines;
    bool reported = false;
    const auto emit = [&](const std::uint8_t *data, std::size_t len) {
        const Report report = decode_manufacturer(data, len, options.any_company);
        // One structure with a report is enough for the whole input to count as reported; a later
        // one without a report does not undo it.
        reported = reported || report != nullptr;
        say_why_no_report(data, len, report, options);
        if (report != nullptr || options.all)
            lines.push_back(shown(data, len, report, options.wrap));
    };

    if (options.ad) {
        const std::size_t start = advertising_data_start(input.data(), input.size());
        bool any = false;
        for_each_manufacturer_data(input.data() + start, input.size() - start,
                                   [&](const std::uint8_t *data, std::size_t len) {
                                       any = true;
                                       emit(data, len);
                                   });
        if (!any && !options.quiet) {
            complain("no report for " + quote_input(to_hex(input)) +
                     ": no manufacturer-specific data structure in the advertising data");
        }
        // Without any manufacturer data there is nothing to show but the rejection.
        if (!any && options.all)
            lines.push_back(options.wrap ? "{\"data\":\"\",\"report\":null}" : "null");
    } else if (options.company.has_value()) {
        // The company identifier goes in front of the input low byte first, as manufacturer data
        // carries it: 0x1234 becomes 34 12, followed by the input's bytes.
        Bytes data{static_cast<std::uint8_t>(*options.company & 0xFF),
                   static_cast<std::uint8_t>(*options.company >> 8)};
        data.insert(data.end(), input.begin(), input.end());
        emit(data.data(), data.size());
    } else {
        emit(input.data(), input.size());
    }
    if (lines.size() == 1) {
        // A single line is printed bare; lines A and B come out as [A,B]. When none was collected,
        // as for a rejected input without options.all, nothing is written at all.
        std::fprintf(out, "%s\n", lines.front().c_str());
    } else if (!lines.empty()) {
        std::string all;
        for (const std::string &line : lines)
            all += (all.empty() ? "[" : ",") + line;
        std::fprintf(out, "%s]\n", all.c_str());
    }
    return reported;
}

} // namespace

int decode_inputs(const std::vector<Bytes> &inputs, const DecodeOptions &options,
                  std::FILE *results) {
    bool all_reported = true;
    // The call stands on the left of &&, so the inputs after a failed one are still decoded and
    // printed.
    for (const Bytes &input : inputs)
        all_reported = decode_one(input, options, results) && all_reported;
    return all_reported ? 0 : 1;
}

int decode_lines(Source &in, const DecodeOptions &options, std::FILE *results) {
    return for_each_input_line(in, results, [&](const Bytes *input) {
        // A null input marks a bad line. It counts as one without a report, whether or not a null
        // is printed for it.
        if (input != nullptr) return decode_one(*input, options, results);
        if (options.all)
            std::fputs(options.wrap ? "{\"data\":\"\",\"report\":null}\n" : "null\n", results);
        return false;
    });
}

} // namespace veltra::tool
