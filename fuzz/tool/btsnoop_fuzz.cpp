// A btsnoop capture from memory, handed over in pieces as a pipe would. Every
// printed line is a JSON object whose time is ISO 8601 or says it is no date;
// the capture cut at any byte gives the lines of the records wholly before
// the cut and an error naming the offset of the record that was cut.
#include "tool_harness.hpp"

#include "btsnoop.hpp"

#include <veltra/hxjson.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>

using namespace veltra::harness;
using namespace veltra::tool;

namespace {

constexpr std::size_t kFileHeader = 16;
constexpr std::size_t kRecordHeader = 24;

std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool digits(const std::string &s, std::size_t at, std::size_t n, int max) {
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i])) == 0) return false;
        value = value * 10 + (s[i] - '0');
    }
    return value <= max;
}

// YYYY-MM-DDThh:mm:ss.uuuuuuZ from 1970 on, or the text that says no date.
void check_time(const std::string &t) {
    if (t.rfind("not a date (btsnoop time ", 0) == 0) return;
    const bool shape = t.size() == 27 && t[4] == '-' && t[7] == '-' && t[10] == 'T' &&
                       t[13] == ':' && t[16] == ':' && t[19] == '.' && t[26] == 'Z';
    require(shape && digits(t, 0, 4, 9999) && digits(t, 5, 2, 12) && digits(t, 8, 2, 31) &&
                digits(t, 11, 2, 23) && digits(t, 14, 2, 59) && digits(t, 17, 2, 59) &&
                digits(t, 20, 6, 999999) && t.compare(0, 4, "1970") >= 0 &&
                t.compare(5, 2, "00") != 0 && t.compare(8, 2, "00") != 0,
            "time is no ISO 8601 date:", t.c_str());
}

void check_lines(const std::string &text) {
    check_json_lines(text);
    for (const std::string &line : lines_of(text)) {
        HXJSON *tree = HXJSON_Parse(line.c_str());
        const HXJSON *time = HXJSON_GetObjectItem(tree, "time");
        require(time != nullptr && (time->type & 0xFF) == HXJSON_String,
                "line without a time:", line.c_str());
        check_time(time->valuestring);
        HXJSON_Delete(tree);
    }
}

struct Run {
    CaptureResult result;
    std::string out;
};

Run decode(const std::uint8_t *data, std::size_t len, std::size_t piece,
           const CaptureOptions &options) {
    MemorySource in(data, len, piece);
    Captured out;
    CaptureResult result = read_capture(in, options, out.file());
    return {std::move(result), out.text()};
}

// The offset of the record that holds byte `at`, as the reader walks them:
// the record's start, or nullopt when the walk stops at a bad length first.
std::optional<std::size_t> record_start(const std::uint8_t *data, std::size_t len, std::size_t at) {
    std::size_t start = kFileHeader;
    while (start + kRecordHeader <= len) {
        const std::uint32_t original = be32(data + start);
        const std::uint32_t included = be32(data + start + 4);
        if (included > original || included > (1U << 20)) return std::nullopt;
        const std::size_t end = start + kRecordHeader + included;
        if (at < end) return start;
        start = end;
    }
    return start;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return start_decoding();
}

// Input: options byte, cut position (2 bytes), piece size, then the capture.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4) return 0;
    CaptureOptions options;
    options.all = (data[0] & 1) != 0;
    options.any_company = (data[0] & 2) != 0;
    options.dedup_ms = (data[0] & 4) != 0 ? data[0] >> 3 : 0;
    const std::size_t piece = data[3] % 32;
    const std::uint8_t *capture = data + 4;
    const std::size_t len = size - 4;

    const Run whole = decode(capture, len, piece, options);
    check_lines(whole.out);

    // The cut: only where the whole capture was read cleanly up to it.
    const std::size_t cut = (std::size_t{data[1]} << 8 | data[2]) % (len + 1);
    if (cut < kFileHeader || (!whole.result.ok && cut > whole.result.offset)) return 0;
    const std::optional<std::size_t> start = record_start(capture, len, cut);
    if (!start) return 0;
    const Run at_start = decode(capture, *start, piece, options);
    require(at_start.result.ok, "a capture cut between records fails");
    require(whole.out.compare(0, at_start.out.size(), at_start.out) == 0,
            "a cut capture prints other lines than the whole one");
    if (cut == *start) return 0;
    const Run cut_run = decode(capture, cut, piece, options);
    require(!cut_run.result.ok && cut_run.result.offset == *start &&
                cut_run.result.problem.rfind("truncated", 0) == 0,
            "a cut record is not named by its offset:", cut_run.result.problem.c_str());
    require(cut_run.out == at_start.out, "a cut record printed lines");
    return 0;
}
