// The payload layout table that docs/commands.md and `veltra explain` are
// made from, against what each command of the catalogue really sends: header
// type, opcode, every constant byte, and zeros wherever the table lists no
// byte.
#include "support/run_tool.hpp"
#include "support/test_key.hpp"

#include <payload_layouts.hpp>
#include <veltra/hxjson.h>

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace veltra::catalogue;
using namespace veltra::tool_test;

namespace {

// Lets the unique_ptr release a parsed tree through HXJSON_Delete when it leaves scope, including
// when a failed ASSERT returns early from the test.
struct Delete {
    void operator()(HXJSON *node) const { HXJSON_Delete(node); }
};
using Json = std::unique_ptr<HXJSON, Delete>;

// A missing member and one without a string value both come back as "", so callers cannot tell
// them apart.
std::string text(const HXJSON *object, const char *name) {
    const HXJSON *item = HXJSON_GetObjectItem(object, name);
    return item != nullptr && item->valuestring != nullptr ? item->valuestring : "";
}
long number(const HXJSON *object, const char *name, long fallback) {
    const HXJSON *item = HXJSON_GetObjectItem(object, name);
    return item != nullptr && item->type == HXJSON_Number ? static_cast<long>(item->valuedouble)
                                                          : fallback;
}

constexpr std::size_t kDataLen = 1; // the bytes given to every data parameter
// Has to agree with value_for, which passes a single address for an "addrs" parameter; evaluate
// adds this count to offsets and widths.
constexpr std::size_t kAddrCount = 1;

// A value of a parameter that every command accepts.
std::string value_for(const HXJSON *param) {
    const std::string kind = text(param, "kind");
    // A missing "max" counts as 1, so 0 is passed only when the stated maximum is below 1.
    if (kind == "integer") return number(param, "max", 1) >= 1 ? "1" : "0";
    if (kind == "address" || kind == "addrs") return "0x0123";
    if (kind == "scene_id") return "0x010203";
    if (kind == "data") return std::string(2 * kDataLen, 'a');
    // Two hex digits make one byte, so a size of 3 gives "111111".
    if (kind == "block")
        return std::string(2 * static_cast<std::size_t>(number(param, "size", 0)), '1');
    return "0"; // payload_length: the 12-byte payload
}

std::vector<std::string> arguments(const HXJSON *command) {
    std::vector<std::string> args{"encode", text(command, "name")};
    const HXJSON *params = HXJSON_GetObjectItem(command, "params");
    for (const HXJSON *p = params->child; p != nullptr; p = p->next) {
        args.push_back(text(p, "option"));
        args.push_back(value_for(p));
    }
    args.insert(args.end(), {"--plain", "--carrier", "body", "--format", "hex"});
    return args;
}

// Reads two digits at a time, so "9e01" gives 0x9E, 0x01; an odd last digit is dropped.
std::vector<std::uint8_t> bytes_of(const std::string &hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// An offset or width with the lengths the test passes.
std::size_t evaluate(const Extent &e) {
    // Stays 0 for any other length name, leaving just the fixed part. With 3 bytes and "data_len"
    // the result is 3 + 1 = 4.
    std::size_t length = 0;
    if (e.length == "data_len") length = kDataLen;
    if (e.length == "addr_count") length = kAddrCount;
    return static_cast<std::size_t>(e.bytes) + length;
}

// The constant a cell names: "0x9E", "1", or either followed by ", words".
std::optional<std::uint8_t> constant(std::string_view content) {
    const std::string c(content);
    const bool hex = c.compare(0, 2, "0x") == 0;
    const std::size_t digits =
        hex ? c.find_first_not_of("0123456789abcdefABCDEF", 2) : c.find_first_not_of("0123456789");
    const std::size_t end = digits == std::string::npos ? c.size() : digits;
    // At least one digit is needed, and only a comma may follow the digits. "0x9E, words" stops at
    // index 4 and gives 0x9E, while "0x" alone or "1 word" names no constant.
    if (end == (hex ? 2u : 0u) || (end < c.size() && c[end] != ',')) return std::nullopt;
    const unsigned long value = std::stoul(c.substr(0, end), nullptr, hex ? 16 : 10);
    if (value > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

TEST(PayloadLayouts, MatchWhatEveryCommandSends) {
    const Outcome list = run_veltra({"list", "--format", "json"});
    ASSERT_EQ(list.status, 0) << list.err;
    const Json catalogue{HXJSON_Parse(list.out.c_str())};
    ASSERT_NE(catalogue, nullptr);
    const HXJSON *commands = HXJSON_GetObjectItem(catalogue.get(), "commands");
    // The count is pinned, so adding or removing a command means changing it here too.
    ASSERT_EQ(HXJSON_GetArraySize(commands), 66);

    for (const HXJSON *command = commands->child; command != nullptr; command = command->next) {
        const std::string name = text(command, "name");
        SCOPED_TRACE(name);
        const PayloadLayout *row = layout_of(name);
        ASSERT_NE(row, nullptr);
        // A wrapper takes its byte cells from the row named in like, but its header type and
        // opcode are still checked against its own row.
        const PayloadLayout *layout = row->wrapper() ? layout_of(row->like) : row;
        ASSERT_NE(layout, nullptr);

        const Outcome r = run_veltra(arguments(command), {veltra::test::kTestKeyEnv});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::uint8_t> frame = bytes_of(r.out.substr(0, r.out.find('\n')));
        // Four bytes ahead of the payload plus at least 12 of payload; the reads of p[0] and p[1]
        // below rely on this.
        ASSERT_GE(frame.size(), 16u);
        const std::vector<std::uint8_t> p(frame.begin() + 4, frame.end());

        // The header type sits in bits 4 to 6, so a first byte of 0xD3 gives 5.
        EXPECT_EQ((frame[0] >> 4) & 7, row->header_type);
        switch (row->form) {
        case OpcodeForm::Nibble:
            EXPECT_EQ(p[0] & 0xF, row->code);
            break;
        case OpcodeForm::Extended:
            EXPECT_EQ(p[0], 0);
            EXPECT_EQ(p[1], row->code);
            break;
        case OpcodeForm::Lead:
            EXPECT_EQ(p[0], row->code);
            break;
        case OpcodeForm::None:
            break;
        }

        std::vector<bool> listed(p.size(), false);
        for (const LayoutBytes &b : layout->bytes()) {
            const std::size_t offset = evaluate(b.offset);
            const std::size_t width = evaluate(b.width);
            for (std::size_t i = offset; i < offset + width && i < p.size(); ++i)
                listed[i] = true;
            // An empty cell stands for the opcode, taken from layout and not row, so for a wrapper
            // it is the code of the wrapped command.
            const std::optional<std::uint8_t> value =
                b.content.empty() ? std::optional<std::uint8_t>(layout->code) : constant(b.content);
            // Wider cells and cells of plain words get no comparison here, but their bytes still
            // count as listed.
            if (value && width == 1 && offset < p.size()) {
                EXPECT_EQ(p[offset], *value) << "offset " << offset;
            }
            // Repeats the zero check over the full width, because the comparison above covers
            // one-byte cells only.
            if (b.content == "0") {
                for (std::size_t i = offset; i < offset + width && i < p.size(); ++i)
                    EXPECT_EQ(p[i], 0) << "offset " << i;
            }
        }
        // The opposite direction: a nonzero byte that no cell covers fails, which also catches a
        // payload that outgrows its table row.
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (!listed[i]) {
                EXPECT_EQ(p[i], 0) << "offset " << i << " is not listed";
            }
        }
    }
}

} // namespace
