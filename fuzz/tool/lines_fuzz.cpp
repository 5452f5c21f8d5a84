// Input lines as they come from a pipe, in pieces of any size: the line
// reader splits them as the bytes say (NUL bytes and carriage returns
// included, an over-long line skipped whole and counted), every printed line
// is JSON, and every message is a short line of printable text.
#include "tool_harness.hpp"

#include "decode.hpp"
#include "line_reader.hpp"
#include "streams.hpp"

#include <cstdint>
#include <string_view>

using namespace veltra::harness;
using namespace veltra::tool;

namespace {

// The reader's lines against a plain split of the same bytes.
void check_reader(std::string_view text, std::size_t piece, std::size_t max_line) {
    MemorySource in(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), piece);
    LineReader reader(in, max_line);
    unsigned long number = 0;
    std::size_t at = 0;
    while (true) {
        const LineReader::Next next = reader.next();
        if (next.kind == LineReader::Kind::End) break;
        require(next.kind != LineReader::Kind::Error, "memory gave a read error");
        require(at < text.size(), "a line after the end");
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        require(next.number == ++number, "line numbers are off");
        if (line.size() > max_line) {
            require(next.kind == LineReader::Kind::TooLong, "an over-long line passed");
        } else {
            require(next.kind == LineReader::Kind::Line && next.text == line,
                    "a line is not the bytes up to its newline");
        }
        at = end + 1;
    }
    require(at >= text.size(), "lines left unread");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return start_decoding();
}

// Input: options byte, piece size, line limit, then the lines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data + 3), size - 3);
    const std::size_t piece = data[1] % 64;
    check_reader(text, piece, data[2] % 80);

    DecodeOptions options;
    options.ad = (data[0] & 1) != 0;
    options.wrap = (data[0] & 2) != 0;
    options.all = (data[0] & 4) != 0;
    options.any_company = (data[0] & 8) != 0;
    if (!options.ad && (data[0] & 16) != 0) options.company = kCompanyId;
    MemorySource in(data + 3, size - 3, piece);
    Captured out;
    Captured messages;
    set_messages(messages.file());
    decode_lines(in, options, out.file());
    set_messages(nullptr);
    check_json_lines(out.text());
    check_messages(messages.text());
    return 0;
}
