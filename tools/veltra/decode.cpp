#include "decode.hpp"

#include "explain.hpp"
#include "streams.hpp"

#include <veltra/veltra.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace veltra::tool {

namespace {

constexpr std::uint8_t kManufacturerSpecific = 0xFF;
// Longer than any advertising data written as hex with separators.
constexpr std::size_t kMaxLine = 4096;

// Writes the lines of one input; returns whether it gave a report.
bool decode_one(const Bytes &input, const DecodeOptions &options, std::FILE *out) {
    bool reported = false;
    bool any = false;
    const auto emit = [&](const std::uint8_t *data, std::size_t len) {
        any = true;
        const Report report = decode_manufacturer(data, len);
        reported = reported || report != nullptr;
        say_why_no_report(data, len, report, options);
        if (report == nullptr && !options.all) return;
        if (options.wrap) {
            std::fprintf(out, "{\"data\":\"%s\",\"report\":%s}\n", to_hex(data, len).c_str(),
                         report_or_null(report).c_str());
        } else {
            std::fprintf(out, "%s\n", report_or_null(report).c_str());
        }
    };

    if (options.ad) {
        for_each_manufacturer_data(input.data(), input.size(), emit);
        // Without any manufacturer data there is nothing to show but the rejection.
        if (!any && options.all) {
            std::fputs(options.wrap ? "{\"data\":\"\",\"report\":null}\n" : "null\n", out);
        }
    } else if (options.company.has_value()) {
        Bytes data{static_cast<std::uint8_t>(*options.company & 0xFF),
                   static_cast<std::uint8_t>(*options.company >> 8)};
        data.insert(data.end(), input.begin(), input.end());
        emit(data.data(), data.size());
    } else {
        emit(input.data(), input.size());
    }
    return reported;
}

} // namespace

void FreeReport::operator()(char *text) const {
    std::free(text);
}

Report decode_manufacturer(const std::uint8_t *data, std::size_t len) {
    if (len == 0 || len > 255) return Report{};
    Report report{veltra_upload_parse(data, static_cast<int>(len))};
    flush_library_output();
    return report;
}

void for_each_manufacturer_data(
    const std::uint8_t *ad, std::size_t len,
    const std::function<void(const std::uint8_t *, std::size_t)> &visit) {
    std::size_t at = 0;
    while (at < len) {
        const std::size_t claimed = ad[at];
        if (claimed == 0) break;
        const std::size_t size = std::min(claimed, len - at - 1);
        if (size == 0) break;
        if (ad[at + 1] == kManufacturerSpecific) visit(ad + at + 2, size - 1);
        at += 1 + size;
    }
}

std::string report_or_null(const Report &report) {
    return report != nullptr ? std::string(report.get()) : std::string("null");
}

int decode_inputs(const std::vector<Bytes> &inputs, const DecodeOptions &options,
                  std::FILE *results) {
    bool all_reported = true;
    for (const Bytes &input : inputs)
        all_reported = decode_one(input, options, results) && all_reported;
    return all_reported ? 0 : 1;
}

int decode_lines(std::FILE *in, const DecodeOptions &options, std::FILE *results) {
    char line[kMaxLine + 2];
    bool all_reported = true;
    for (unsigned long number = 1; std::fgets(line, sizeof line, in) != nullptr; ++number) {
        std::size_t len = std::strlen(line);
        if (len > kMaxLine && line[len - 1] != '\n') {
            // Skip the rest of an overlong line: the memory stays fixed.
            int c = 0;
            while ((c = std::fgetc(in)) != EOF && c != '\n') {}
            complain("line " + std::to_string(number) + ": longer than " +
                     std::to_string(kMaxLine) + " characters");
            all_reported = false;
            continue;
        }
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
            --len;
        const std::string_view text(line, len);
        if (text.find_first_not_of(" \t") == std::string_view::npos) continue;
        const Parsed<Bytes> input = parse_hex(text);
        if (!input) {
            complain("line " + std::to_string(number) + ": " + input.error);
            all_reported = false;
            continue;
        }
        all_reported = decode_one(*input.value, options, results) && all_reported;
    }
    return all_reported ? 0 : 1;
}

} // namespace veltra::tool
