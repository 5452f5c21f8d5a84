#include "decode.hpp"

#include "explain.hpp"
#include "line_reader.hpp"
#include "streams.hpp"

#include <veltra/veltra.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace veltra::tool {

namespace {

constexpr std::uint8_t kManufacturerSpecific = 0xFF;

// Writes the lines of one input; returns whether it gave a report.
bool decode_one(const Bytes &input, const DecodeOptions &options, std::FILE *out) {
    bool reported = false;
    bool any = false;
    const auto emit = [&](const std::uint8_t *data, std::size_t len) {
        any = true;
        const Report report = decode_manufacturer(data, len, options.any_company);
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

Report decode_manufacturer(const std::uint8_t *data, std::size_t len, bool any_company) {
    if (len < 2 || len > 255) return Report{};
    if (!any_company && (data[0] | data[1] << 8) != kCompanyId) return Report{};
    Report report{veltra_upload_parse(data, static_cast<int>(len))};
    return report;
}

void for_each_ad_structure(const std::uint8_t *ad, std::size_t len,
                           const std::function<void(const AdStructure &)> &visit) {
    for (std::size_t at = 0; at < len;) {
        const std::size_t claimed = ad[at];
        if (claimed == 0) break;
        const std::size_t size = std::min(claimed, len - at - 1);
        visit({at, claimed, ad + at + 1, size});
        at += 1 + size;
    }
}

void for_each_manufacturer_data(
    const std::uint8_t *ad, std::size_t len,
    const std::function<void(const std::uint8_t *, std::size_t)> &visit) {
    for_each_ad_structure(ad, len, [&](const AdStructure &s) {
        if (s.size > 0 && s.body[0] == kManufacturerSpecific) visit(s.body + 1, s.size - 1);
    });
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

int for_each_input_line(Source &in, std::FILE *results,
                        const std::function<bool(const Bytes *input)> &each) {
    LineReader lines(in, kMaxLine);
    bool all_reported = true;
    while (std::ferror(results) == 0) {
        const LineReader::Next next = lines.next();
        const auto where = [&next] { return "line " + std::to_string(next.number) + ": "; };
        if (next.kind == LineReader::Kind::End) break;
        if (next.kind == LineReader::Kind::Error) {
            std::fflush(results);
            complain(std::string("cannot read the input: ") + std::strerror(next.error));
            return 1;
        }
        if (next.kind == LineReader::Kind::TooLong) {
            complain(where() + "longer than " + std::to_string(kMaxLine) + " bytes");
            each(nullptr);
            all_reported = false;
            continue;
        }
        if (next.text.find_first_not_of(" \t") == std::string_view::npos) continue;
        const Parsed<Bytes> input = parse_hex(next.text);
        if (!input) {
            complain(where() + input.error);
            each(nullptr);
            all_reported = false;
            continue;
        }
        all_reported = each(&*input.value) && all_reported;
    }
    return all_reported ? 0 : 1;
}

int decode_lines(Source &in, const DecodeOptions &options, std::FILE *results) {
    return for_each_input_line(in, results, [&](const Bytes *input) {
        if (input != nullptr) return decode_one(*input, options, results);
        if (options.all)
            std::fputs(options.wrap ? "{\"data\":\"\",\"report\":null}\n" : "null\n", results);
        return false;
    });
}

} // namespace veltra::tool
