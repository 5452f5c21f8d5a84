// The option parsers: hex bytes, integers and address lists. Accepted text
// means what a plain reading of it says; refused text gives a message that
// quotes it as a short line of printable text.
#include "tool_harness.hpp"

#include "hex.hpp"
#include "quote.hpp"

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

using namespace veltra::harness;
using namespace veltra::tool;

namespace {

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == ':' || c == '-';
}

// Hex as a reader would take it: runs of digits between separators, each of
// an even length.
std::optional<std::string> plain_hex(std::string_view text) {
    std::string digits;
    std::size_t run = 0;
    for (char c : text) {
        if (is_separator(c)) {
            if (run % 2 != 0) return std::nullopt;
            run = 0;
        } else if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
            digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            ++run;
        } else {
            return std::nullopt;
        }
    }
    if (run % 2 != 0) return std::nullopt;
    return digits;
}

void check_message(const std::string &error) {
    check_messages(error + "\n");
}

void check_hex(std::string_view text) {
    const Parsed<Bytes> bytes = parse_hex(text);
    const std::optional<std::string> expected = plain_hex(text);
    require(bytes.value.has_value() == expected.has_value(), "hex accepted or refused wrongly");
    if (bytes) {
        require(to_hex(*bytes.value) == *expected, "hex read as other bytes");
    } else {
        check_message(bytes.error);
    }
}

void check_uint(std::string_view text, std::uint64_t max) {
    const Parsed<std::uint64_t> value = parse_uint(text, max);
    if (!value) return check_message(value.error);
    require(*value.value <= max, "integer above its maximum");
    // Read again from its own decimal form, it is the same number.
    const Parsed<std::uint64_t> again = parse_uint(std::to_string(*value.value), max);
    require(again && *again.value == *value.value, "integer does not read back");
}

void check_list(std::string_view text) {
    const Parsed<std::vector<std::uint16_t>> list = parse_u16_list(text);
    if (!list) return check_message(list.error);
    std::size_t commas = 0;
    for (char c : text)
        commas += c == ',' ? 1 : 0;
    require(list.value->empty() || list.value->size() == commas + 1,
            "address list lost or gained an item");
}

// The quote is printable, at most kQuoteMax characters, and printable ASCII
// comes through as it is.
void check_quote(std::string_view text) {
    const std::string quoted = quote_input(text);
    check_message(quoted);
    require(quoted.size() <= 2 + 4 * kQuoteMax + 3, "quote too long");
    bool plain = text.size() <= kQuoteMax;
    for (char c : text)
        plain = plain && c >= 0x20 && c < 0x7F && c != '\\';
    if (plain) {
        require(quoted.size() == text.size() + 2 && quoted.front() == '\'' &&
                    quoted.back() == '\'' && quoted.compare(1, text.size(), text) == 0,
                "plain text quoted otherwise");
    }
}

} // namespace

// Input: which parser, then its text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    static constexpr std::uint64_t kMax[] = {0xFF, 0xFFFF, 0xFFFFFFFF, UINT64_MAX, 86400000};
    switch (data[0] % 4) {
    case 0:
        check_hex(text);
        break;
    case 1:
        check_uint(text, kMax[(data[0] >> 2) % 5]);
        break;
    case 2:
        check_list(text);
        break;
    default:
        check_quote(text);
        break;
    }
    return 0;
}
