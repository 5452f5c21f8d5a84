// The report printer against cJSON_PrintUnformatted: the same bytes for every
// tree, and for every report the decoders give, whole or with members lost to
// failing allocations; its text allocated once through the hooks.
#include "support/capture_stdout.hpp"
#include "support/cases.hpp"
#include "support/hex.hpp"
#include "support/reports.hpp"
#include "json/report_printer.hpp"

#include <veltra/hxjson.h>
#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cjson/cJSON.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using veltra::json::print_unformatted;
using veltra::test::body;
using veltra::test::Bytes;
using veltra::test::hex;

namespace {

struct NodeDeleter {
    void operator()(cJSON *node) const { cJSON_Delete(node); }
};
using OwnedTree = std::unique_ptr<cJSON, NodeDeleter>;

// A printer's text, released; nullopt for NULL.
std::optional<std::string> take(char *text) {
    if (text == nullptr) return std::nullopt;
    std::string copy{text};
    cJSON_free(text);
    return copy;
}

std::string shown(const std::optional<std::string> &text) {
    return text.value_or("(null)");
}

// Both printers give the same text, or both NULL.
testing::AssertionResult prints_alike(const cJSON *tree) {
    const auto reference = take(cJSON_PrintUnformatted(const_cast<cJSON *>(tree)));
    const auto ours = take(print_unformatted(tree));
    if (reference == ours) return testing::AssertionSuccess() << shown(ours);
    return testing::AssertionFailure()
           << "cJSON: " << shown(reference) << "\n ours: " << shown(ours);
}

struct NumberRow {
    const char *name;
    double value;
};

void PrintTo(const NumberRow &row, std::ostream *os) {
    *os << row.name;
}

constexpr double kTwo53 = 9007199254740992.0;

const NumberRow kNumbers[] = {
    {"zero", 0.0},
    {"negative_zero", -0.0},
    {"one", 1.0},
    {"minus_one", -1.0},
    {"byte", 255.0},
    {"int_max", 2147483647.0},
    {"int_min", -2147483648.0},
    {"past_int_max", 2147483648.0},
    {"below_int_min", -2147483649.0},
    {"uint32_max", 4294967295.0},
    {"fifteen_nines", 999999999999999.0},
    {"minus_fifteen_nines", -999999999999999.0},
    {"ten_to_15", 1e15},
    {"ten_to_15_plus_1", 1e15 + 1},
    {"minus_ten_to_15", -1e15},
    {"one_and_a_half_e15", 1.5e15},
    {"sixteen_digits", 1234567890123456.0},
    {"ten_to_16", 1e16},
    {"two_53_minus_1", kTwo53 - 1},
    {"two_53", kTwo53},
    {"two_53_plus_2", kTwo53 + 2},
    {"minus_two_53_minus_1", -(kTwo53 - 1)},
    {"ten_to_21", 1e21},
    {"ten_to_300", 1e300},
    {"max", DBL_MAX},
    {"lowest", -DBL_MAX},
    {"half", 0.5},
    {"minus_half", -0.5},
    {"tenth", 0.1},
    {"tenth_plus_fifth", 0.1 + 0.2},
    {"third", 1.0 / 3},
    {"two_thirds", 2.0 / 3},
    {"pi", 3.14159},
    {"just_above_one", 1.0 + DBL_EPSILON},
    {"just_below_integer", 99.99999999999999},
    {"fraction_of_big", 123456789012.5},
    {"ten_to_minus_7", 1e-7},
    {"ten_to_minus_300", 1e-300},
    {"smallest_normal", DBL_MIN},
    {"smallest_subnormal", std::numeric_limits<double>::denorm_min()},
    {"minus_subnormal", -std::numeric_limits<double>::denorm_min() * 3},
    {"nan", std::nan("")},
    {"infinity", INFINITY},
    {"minus_infinity", -INFINITY},
};

class Numbers : public testing::TestWithParam<NumberRow> {};

TEST_P(Numbers, PrintAsCJsonPrintsThem) {
    const OwnedTree alone{cJSON_CreateNumber(GetParam().value)};
    EXPECT_TRUE(prints_alike(alone.get()));
    // Inside containers too, where the text is measured before it is written.
    OwnedTree object{cJSON_CreateObject()};
    cJSON *array = cJSON_AddArrayToObject(object.get(), "in");
    cJSON_AddItemToArray(array, cJSON_CreateNumber(GetParam().value));
    cJSON_AddItemToArray(array, cJSON_CreateNumber(GetParam().value));
    cJSON_AddNumberToObject(object.get(), "after", GetParam().value);
    EXPECT_TRUE(prints_alike(object.get()));
}

INSTANTIATE_TEST_SUITE_P(Table, Numbers, testing::ValuesIn(kNumbers), veltra::test::CaseName{});

// Every integral value near the points where the text changes form.
TEST(Numbers, IntegersAroundEveryTurnPrintAsCJsonPrintsThem) {
    for (const double turn : {0.0, 1e15, kTwo53, 2147483648.0, 1e16}) {
        for (double step = -40; step <= 40; ++step) {
            for (const double sign : {1.0, -1.0}) {
                const OwnedTree number{cJSON_CreateNumber(sign * (turn + step))};
                EXPECT_TRUE(prints_alike(number.get())) << sign * (turn + step);
            }
        }
    }
}

// Numbers set by hand, as a host may, with valueint left behind.
TEST(Numbers, ValueDoubleAloneDecides) {
    OwnedTree number{cJSON_CreateNumber(5)};
    for (const double value : {-0.0, 7.0, 7.5, 1e15}) {
        number->valuedouble = value;
        EXPECT_TRUE(prints_alike(number.get())) << value;
    }
}

TEST(Numbers, RandomBitPatternsPrintAsCJsonPrintsThem) {
    std::mt19937_64 rng{27};
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = rng();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Half of them integral, where the two forms meet.
        if (i % 2 == 1) value = std::trunc(std::fmod(value, 1e17));
        const OwnedTree number{cJSON_CreateNumber(value)};
        ASSERT_TRUE(prints_alike(number.get())) << std::hexfloat << value;
    }
}

std::string every_byte() {
    std::string text;
    for (int c = 1; c < 256; ++c)
        text += static_cast<char>(c);
    return text;
}

struct StringRow {
    const char *name;
    std::string text;
};

void PrintTo(const StringRow &row, std::ostream *os) {
    *os << row.name;
}

class Strings : public testing::TestWithParam<StringRow> {};

TEST_P(Strings, PrintAsCJsonPrintsThemAsValuesAndNames) {
    const char *text = GetParam().text.c_str();
    EXPECT_TRUE(prints_alike(OwnedTree{cJSON_CreateString(text)}.get()));
    OwnedTree object{cJSON_CreateObject()};
    cJSON_AddStringToObject(object.get(), text, text);
    cJSON_AddNumberToObject(object.get(), text, 1);
    EXPECT_TRUE(prints_alike(object.get()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Strings,
    testing::Values(StringRow{"empty", ""}, StringRow{"every_byte", every_byte()},
                    StringRow{"escapes_only", "\"\\\b\f\n\r\t/"},
                    StringRow{"controls_between_text", "a\x01"
                                                       "b\x1f"
                                                       "c\x7f"
                                                       "d"},
                    StringRow{"lone_continuation", "\x80"}, StringRow{"truncated_pair", "x\xc3"},
                    StringRow{"overlong_slash", "\xc0\xaf"},
                    StringRow{"surrogate_half", "\xed\xa0\x80"},
                    StringRow{"bytes_never_in_utf8", "\xfe\xff"},
                    StringRow{"valid_utf8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
                    StringRow{"long", std::string(5000, 'x') + "\n" + std::string(5000, '"')}),
    veltra::test::CaseName{});

// A control byte at each place a run of plain bytes can end.
TEST(Strings, EveryControlByteAtStartMiddleAndEnd) {
    for (int c = 1; c < 0x20; ++c) {
        const std::string b(1, static_cast<char>(c));
        for (const std::string &text : {b, b + "ab", "ab" + b, "a" + b + "b", b + b}) {
            EXPECT_TRUE(prints_alike(OwnedTree{cJSON_CreateString(text.c_str())}.get())) << c;
        }
    }
}

TEST(Strings, MissingTextsPrintAsEmpty) {
    OwnedTree object{cJSON_CreateObject()};
    cJSON *value = cJSON_AddStringToObject(object.get(), "value", "x");
    cJSON_free(value->valuestring);
    value->valuestring = nullptr;
    cJSON *unnamed = cJSON_AddNumberToObject(object.get(), "unnamed", 1);
    cJSON_free(unnamed->string);
    unnamed->string = nullptr;
    EXPECT_TRUE(prints_alike(object.get()));
}

TEST(Containers, EmptyNestedAndMixedPrintAsCJsonPrintsThem) {
    OwnedTree object{cJSON_CreateObject()};
    EXPECT_TRUE(prints_alike(object.get()));
    EXPECT_TRUE(prints_alike(OwnedTree{cJSON_CreateArray()}.get()));
    cJSON_AddArrayToObject(object.get(), "empty_array");
    cJSON_AddObjectToObject(object.get(), "empty_object");
    cJSON_AddNullToObject(object.get(), "null");
    cJSON_AddTrueToObject(object.get(), "true");
    cJSON_AddFalseToObject(object.get(), "false");
    cJSON_AddRawToObject(object.get(), "raw", "[1, 2 ,{}]");
    const int ints[] = {-1, 0, 2147483647};
    cJSON_AddItemToObject(object.get(), "ints", cJSON_CreateIntArray(ints, 3));
    const char *texts[] = {"a", "", "\n"};
    cJSON_AddItemToObject(object.get(), "texts", cJSON_CreateStringArray(texts, 3));
    cJSON *nested = cJSON_AddObjectToObject(object.get(), "nested");
    cJSON_AddItemToObject(nested, "deeper", cJSON_CreateObject());
    // A node shared by reference prints where it is referenced.
    cJSON_AddItemReferenceToObject(object.get(), "again", nested);
    EXPECT_TRUE(prints_alike(object.get()));

    // Members named inside an array print without their names.
    OwnedTree array{cJSON_CreateArray()};
    cJSON_AddItemToArray(array.get(), cJSON_Duplicate(object.get(), 1));
    cJSON_AddItemToArray(array.get(), cJSON_CreateNumber(3));
    array->child->string = static_cast<char *>(cJSON_malloc(5));
    std::memcpy(array->child->string, "name", 5);
    EXPECT_TRUE(prints_alike(array.get()));
}

TEST(Containers, DeepNestingPrintsAsCJsonPrintsIt) {
    for (const bool objects : {false, true}) {
        OwnedTree root{objects ? cJSON_CreateObject() : cJSON_CreateArray()};
        cJSON *at = root.get();
        for (int depth = 0; depth < 3000; ++depth) {
            cJSON *inner = depth % 2 == 0 ? cJSON_CreateArray() : cJSON_CreateObject();
            cJSON_AddItemToObject(at, "k", inner);
            if (depth % 7 == 0) cJSON_AddNumberToObject(at, "n", depth * 0.25);
            at = inner;
        }
        EXPECT_TRUE(prints_alike(root.get())) << (objects ? "objects" : "arrays");
    }
}

// Only the node given prints, not the ones after it.
TEST(Containers, SiblingsOfTheTopNodeAreLeftOut) {
    OwnedTree object{cJSON_CreateObject()};
    cJSON_AddNumberToObject(object.get(), "first", 1);
    cJSON_AddNumberToObject(object.get(), "second", 2);
    EXPECT_TRUE(prints_alike(object->child));
}

TEST(Containers, UnprintableNodesGiveNullFromBoth) {
    EXPECT_EQ(print_unformatted(nullptr), nullptr);
    for (const int type : {cJSON_Invalid, cJSON_True | cJSON_False, 0x400}) {
        OwnedTree object{cJSON_CreateObject()};
        cJSON_AddNumberToObject(object.get(), "good", 1);
        cJSON *bad = cJSON_AddNullToObject(object.get(), "bad");
        bad->type = type;
        EXPECT_TRUE(prints_alike(object.get())) << type;
        EXPECT_TRUE(prints_alike(bad)) << type;
    }
    OwnedTree raw{cJSON_CreateRaw("1")};
    cJSON_free(raw->valuestring);
    raw->valuestring = nullptr;
    EXPECT_TRUE(prints_alike(raw.get()));
}

// ---- The text's one allocation -------------------------------------------------------

struct HookCounts {
    int allocations = 0;
    int releases = 0;
    std::size_t last_size = 0;
    int fail_at = 0;
};
HookCounts counts;

void *counting_malloc(std::size_t size) {
    if (++counts.allocations == counts.fail_at) return nullptr;
    counts.last_size = size;
    return std::malloc(size);
}

void counting_free(void *block) {
    if (block != nullptr) ++counts.releases;
    std::free(block);
}

class Allocation : public testing::Test {
  protected:
    void SetUp() override {
        HXJSON_Hooks hooks{counting_malloc, counting_free};
        HXJSON_InitHooks(&hooks);
    }
    void TearDown() override { HXJSON_InitHooks(nullptr); }
};

TEST_F(Allocation, TextIsOneBlockOfItsLengthReleasedByTheHooks) {
    OwnedTree tree{cJSON_Parse(R"({"type":4,"mac":"a1b2","list":[1,2.5,{"x":null}]})")};
    ASSERT_NE(tree, nullptr);
    counts = HookCounts{};
    char *text = print_unformatted(tree.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(counts.allocations, 1);
    EXPECT_EQ(counts.last_size, std::strlen(text) + 1);
    veltra_free(text);
    EXPECT_EQ(counts.releases, 1);
}

TEST_F(Allocation, FailingAllocationGivesNullAndHoldsNothing) {
    OwnedTree tree{cJSON_Parse(R"({"type":4})")};
    counts = HookCounts{};
    counts.fail_at = 1;
    EXPECT_EQ(print_unformatted(tree.get()), nullptr);
    EXPECT_EQ(counts.releases, 0);
}

// ---- Every report the decoders build -----------------------------------------------

// Scrambles a body frame with the default key and puts it behind the company
// identifier the way a peer sends it: a 16-byte one as a radio frame, a
// 22-byte one behind the device-data marker.
Bytes received(Bytes frame) {
    hx_ble_veltra_header_encrty(frame.data(), frame.data(), 4);
    hx_ble_veltra_encrty(frame.data() + 4, frame.data() + 4, static_cast<int>(frame.size()) - 4,
                         global_keys);
    Bytes out = hex("f0 ff");
    std::uint8_t packet[24] = {};
    const int n = veltra_android_drv_pkt(frame.data(), static_cast<std::uint8_t>(frame.size()),
                                         packet, frame.size() == 16 ? 0 : 1);
    out.insert(out.end(), packet, packet + n);
    return out;
}

Bytes gateway(std::uint8_t state, std::uint8_t err_code) {
    Bytes in = hex("f0 ff 00 34 12 11 22 33 44 55 66 03 00 00112233445566778899aabbccddeeff");
    in[11] = state;
    in[12] = err_code;
    in[2] = hx_sum_crc8(in.data() + 3, 26);
    return in;
}

struct DecoderRow {
    const char *name;
    std::function<char *(std::mt19937 &)> decoder;
};

void PrintTo(const DecoderRow &row, std::ostream *os) {
    *os << row.name;
}

// A body frame of header byte lead whose payload is pattern with every x a random byte.
Bytes frame_of(std::uint8_t lead, const char *pattern, std::mt19937 &rng) {
    std::string payload = pattern;
    for (char &c : payload)
        if (c == 'x') c = "0123456789abcdef"[rng() % 16];
    return body(lead, payload);
}

DecoderRow protocol(const char *name, std::uint8_t lead, const char *pattern) {
    return {name, [lead, pattern](std::mt19937 &rng) {
                Bytes frame = frame_of(lead, pattern, rng);
                return analyzeHarbexProtocol(frame.data(), frame.data() + 4,
                                             static_cast<int>(frame.size()) - 4, global_keys);
            }};
}

DecoderRow intake(const char *name, std::uint8_t lead, const char *pattern) {
    return {name, [lead, pattern](std::mt19937 &rng) {
                const Bytes in = received(frame_of(lead, pattern, rng));
                return veltra_upload_parse(in.data(), static_cast<int>(in.size()));
            }};
}

const DecoderRow kReports[] = {
    protocol("discovery", 0x13, "xxxxxxxxxxxxxxxxxxxxxxxx05xx"),
    protocol("discovery_short_payload", 0x10, "xxxx"),
    protocol("version", 0x30, "x4xxxxxxxxxxxxxxxxxxxxxx"),
    protocol("state", 0x40, "xxxxx0xxxxxxxxxxxxxxxxxx"),
    protocol("state_extended", 0x40, "xxxxxbxxxxxxxxxxxxxxxxxx"),
    protocol("light_timer", 0x41, "xxxx8axxxxxxxxxxxxxxxxxx"),
    protocol("scene_timer", 0x41, "xxxx9dxxxxxxxxxxxxxxxxxx"),
    protocol("device_control", 0x52, "x2xxxxxxxxxxxxxxxxxxxxxx"),
    protocol("group_control", 0x50, "x3xxxxxxxxxxxxxxxxxxxxxx"),
    protocol("scene_control", 0x50, "xbxxxxxxxxxxxxxxxxxxxxxx"),
    protocol("silent_opcode", 0x50, "x7xxxxxxxxxxxxxxxxxxxxxx"),
    protocol("silent_type", 0x60, "xxxxxxxxxxxxxxxxxxxxxxxx"),
    intake("radio_frame", 0x41, "xxxx8axxxxxxxxxxxxxxxxxx"),
    intake("device_data", 0x52, "x2xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"),
    {"gateway_with_token",
     [](std::mt19937 &) {
         const Bytes in = gateway(3, 0);
         return analyzeDataGateway(in.data(), 29);
     }},
    {"gateway_without_token",
     [](std::mt19937 &rng) {
         const Bytes in =
             gateway(static_cast<std::uint8_t>(rng() % 3), static_cast<std::uint8_t>(rng()));
         return analyzeDataGateway(in.data(), 29);
     }},
};

// The decoder's text is what cJSON prints for the tree it describes.
testing::AssertionResult is_cjson_text(const std::string &text) {
    const OwnedTree tree{cJSON_Parse(text.c_str())};
    if (!tree) return testing::AssertionFailure() << "does not parse: " << text;
    const auto again = take(cJSON_PrintUnformatted(tree.get()));
    if (again != text) return testing::AssertionFailure() << text << "\ncJSON: " << shown(again);
    return prints_alike(tree.get());
}

std::optional<std::string> decode(const DecoderRow &row, std::mt19937 &rng) {
    char *text = nullptr;
    veltra::test::capture_stdout([&] { text = row.decoder(rng); }); // discovery logs
    return take(text);
}

class ReportTexts : public testing::TestWithParam<DecoderRow> {
  protected:
    void TearDown() override { HXJSON_InitHooks(nullptr); }
};

TEST_P(ReportTexts, AreWhatCJsonPrintsForTheirTree) {
    std::mt19937 rng{26};
    for (int round = 0; round < 50; ++round) {
        const auto text = decode(GetParam(), rng);
        ASSERT_TRUE(text.has_value()) << "round " << round;
        EXPECT_TRUE(is_cjson_text(*text)) << "round " << round;
    }
}

TEST_P(ReportTexts, WithMembersLostToFailingAllocationsAreWhatCJsonPrints) {
    HXJSON_Hooks hooks{counting_malloc, counting_free};
    HXJSON_InitHooks(&hooks);
    std::mt19937 rng{27};
    counts = HookCounts{};
    const std::mt19937 start = rng;
    ASSERT_TRUE(decode(GetParam(), rng).has_value());
    const int needed = counts.allocations;
    for (int k = 1; k <= needed; ++k) {
        rng = start;
        counts = HookCounts{};
        counts.fail_at = k;
        const auto text = decode(GetParam(), rng);
        if (text) {
            EXPECT_TRUE(is_cjson_text(*text)) << "allocation " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ReportTexts, testing::ValuesIn(kReports),
                         veltra::test::CaseName{});

} // namespace
