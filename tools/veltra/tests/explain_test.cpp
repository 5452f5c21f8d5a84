// `veltra explain` names the layer and the field where a packet goes wrong:
// packets the tool encodes, then damaged or read with another key. Decode
// prints the same reason, one line on standard error.
#include "support/decoder_inputs.hpp"
#include "support/hex.hpp"
#include "support/run_tool.hpp"
#include "support/test_key.hpp"

#include <veltra/hxjson.h>
#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

using namespace veltra::tool_test;

namespace {

const std::string kKeyEnv = veltra::test::kTestKeyEnv;
const std::string kOtherKeyEnv = "VELTRA_KEY=55667788";

// Manufacturer data of an encode command as Android hands it over, with the
// company identifier put back in front, scrambled with the test's key.
std::string packet_of(std::vector<std::string> command, const std::string &mode) {
    std::vector<std::string> args{"encode"};
    args.insert(args.end(), command.begin(), command.end());
    args.insert(args.end(), {"--format", "hex", "--carrier", "android", "--mode", mode});
    const Outcome r = run_veltra(args, {kKeyEnv});
    EXPECT_EQ(r.status, 0) << r.err;
    return "f0ff" + r.out.substr(0, r.out.find('\n'));
}

// A device control command: "radio" gives the 24-byte radio frame, "a55a"
// the marker with a 22-byte body frame.
std::string packet(const std::string &mode) {
    std::vector<std::string> command{"device_control", "--addr", "0x0123", "--data", "01"};
    if (mode != "radio") command.insert(command.end(), {"--long-payload", "1"});
    return packet_of(command, mode);
}

std::string flip_bit(std::string hex, std::size_t byte, int bit) {
    const unsigned long value = std::stoul(hex.substr(2 * byte, 2), nullptr, 16) ^ (1ul << bit);
    static const char kDigits[] = "0123456789abcdef";
    hex[2 * byte] = kDigits[value >> 4];
    hex[2 * byte + 1] = kDigits[value & 0xF];
    return hex;
}

struct Delete {
    void operator()(HXJSON *node) const { HXJSON_Delete(node); }
};
using Json = std::unique_ptr<HXJSON, Delete>;

// The explanation of one input as JSON, parsed.
Json explain(const std::string &hex, const std::string &key_env) {
    const Outcome r = run_veltra({"explain", "--format", "json", hex}, {key_env});
    EXPECT_EQ(r.err, "");
    Json parsed{HXJSON_Parse(r.out.c_str())};
    EXPECT_NE(parsed, nullptr) << r.out;
    return parsed;
}

// The same for advertising data.
Json explain_ad(const std::string &hex) {
    const Outcome r = run_veltra({"explain", "--ad", "--format", "json", hex}, {kKeyEnv});
    EXPECT_EQ(r.err, "");
    return Json{HXJSON_Parse(r.out.c_str())};
}

std::string text(const HXJSON *object, const char *name) {
    const HXJSON *item = HXJSON_GetObjectItem(object, name);
    return item != nullptr && item->valuestring != nullptr ? item->valuestring : "";
}

// The field of a layer: its value, and whether its check passed (when checked).
struct Seen {
    std::string value;
    std::optional<bool> ok;
};
std::optional<Seen> field(const HXJSON *e, const std::string &layer, const std::string &name) {
    const HXJSON *layers = HXJSON_GetObjectItem(e, "layers");
    for (int i = 0; i < HXJSON_GetArraySize(layers); ++i) {
        const HXJSON *l = HXJSON_GetArrayItem(layers, i);
        if (text(l, "layer") != layer) continue;
        const HXJSON *fields = HXJSON_GetObjectItem(l, "fields");
        for (int j = 0; j < HXJSON_GetArraySize(fields); ++j) {
            const HXJSON *f = HXJSON_GetArrayItem(fields, j);
            if (text(f, "name") != name) continue;
            const HXJSON *ok = HXJSON_GetObjectItem(f, "ok");
            return Seen{text(f, "value"), ok == nullptr
                                              ? std::nullopt
                                              : std::optional<bool>(ok->type == HXJSON_True)};
        }
    }
    return std::nullopt;
}

bool has_report(const HXJSON *e) {
    const HXJSON *report = HXJSON_GetObjectItem(e, "report");
    return report != nullptr && report->type == HXJSON_Object;
}

TEST(Explain, RadioFramePacketShowsEveryLayerPassing) {
    const Json e = explain(packet("radio"), kKeyEnv);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(has_report(e.get()));
    EXPECT_EQ(text(e.get(), "reason"), "");
    EXPECT_EQ(field(e.get(), "carrier", "kind")->value.rfind("radio frame", 0), 0u);
    EXPECT_EQ(field(e.get(), "carrier", "sync bytes")->ok, true);
    EXPECT_EQ(field(e.get(), "carrier", "CRC-16")->ok, true);
    EXPECT_EQ(field(e.get(), "body frame", "header type")->value, "5 (command)");
    EXPECT_EQ(field(e.get(), "body frame", "address nibble")->value, "1");
    EXPECT_EQ(field(e.get(), "body frame", "checksum")->ok, true);
    EXPECT_EQ(field(e.get(), "payload", "opcode name")->value, "device_control");
    EXPECT_EQ(field(e.get(), "payload", "addr (low byte)")->value, "P[1] 23");
    EXPECT_EQ(field(e.get(), "payload", "command")->value, "P[2] 01");
}

TEST(Explain, MarkerPacketHasNoRadioFrame) {
    const Json e = explain(packet("a55a"), kKeyEnv);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(has_report(e.get()));
    EXPECT_EQ(field(e.get(), "carrier", "kind")->value.rfind("marker a5 5a in the clear", 0), 0u);
    EXPECT_FALSE(field(e.get(), "carrier", "CRC-16").has_value());
    EXPECT_EQ(field(e.get(), "payload", "length nibble")->value, "2 bytes follow, 17 present");
}

// One flipped bit, wherever it lands, is named where it shows.
TEST(Explain, FlippedBitIsNamedWhereItShows) {
    struct Row {
        const char *name;
        std::string mode;
        std::size_t byte; // in the manufacturer data
        const char *layer;
        const char *field;
        bool reported;
    };
    const Row rows[] = {
        {"radio frame body: the CRC fails", "radio", 14, "carrier", "CRC-16", false},
        {"radio frame sync: the sync bytes fail", "radio", 2, "carrier", "sync bytes", false},
        {"radio frame CRC itself: reported all the same", "radio", 25, "carrier", "CRC-16", true},
        {"marker payload: the checksum fails", "a55a", 12, "body frame", "checksum", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Json e = explain(flip_bit(packet(row.mode), row.byte, 4), kKeyEnv);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(has_report(e.get()), row.reported);
        EXPECT_EQ(field(e.get(), row.layer, row.field)->ok, false);
        if (!row.reported) {
            EXPECT_EQ(text(e.get(), "reason_layer"), row.layer);
        }
    }
}

TEST(Explain, PacketOfAnotherKeyNamesTheKeyByte) {
    for (const char *mode : {"radio", "a55a"}) {
        SCOPED_TRACE(mode);
        const Json e = explain(packet(mode), kOtherKeyEnv);
        ASSERT_NE(e, nullptr);
        EXPECT_FALSE(has_report(e.get()));
        EXPECT_EQ(text(e.get(), "reason_layer"), "body frame");
        EXPECT_NE(text(e.get(), "reason").find("another network key"), std::string::npos);
        EXPECT_EQ(field(e.get(), "body frame", "key byte")->ok, false);
        EXPECT_EQ(field(e.get(), "body frame", "checksum")->ok, false);
        // The key itself is never shown.
        EXPECT_EQ(text(e.get(), "reason").find("5566"), std::string::npos);
    }
}

// Decode says in one line on standard error why an input gave no report, and
// nothing for one that did; --quiet silences the lines, not the reports.
TEST(DecodeReasons, OneLinePerInputWithoutReport) {
    struct Row {
        const char *name;
        std::string input;
        std::string env;
        const char *report; // on standard output
        const char *reason; // a part of the line on standard error; empty: no line
    };
    const std::string radio = packet("radio");
    const Row rows[] = {
        {"reported", radio, kKeyEnv, R"({"type":5,"subType":2,"addr":291,"command":"01"})", ""},
        {"wrong length", radio.substr(0, 40), kKeyEnv, "",
         "length 20: only 18 (body frame), 26 (radio frame or marker) and 29"},
        {"foreign company identifier", "3412" + radio.substr(4), kKeyEnv, "",
         "foreign company identifier 0x1234"},
        {"damaged radio frame", flip_bit(radio, 14, 4), kKeyEnv, "", "radio-frame CRC mismatch"},
        {"another key", radio, kOtherKeyEnv, "", "scrambled with another network key"},
        {"no key", radio, "VELTRA_NO_KEY=1", "", "no network key given"},
        // A configuration frame whose device key is the network key passes the checksum.
        {"frame type without a report",
         packet_of({"device_config", "--did", "010203040506", "--addr", "5", "--cnt", "1",
                    "--dev-key", "11223344"},
                   "radio"),
         kKeyEnv, "{}", "header type 2 (configuration) has no report"},
        {"opcode without a report",
         packet_of({"device_color_mode", "--addr", "5", "--color-mode", "1", "--data", "01"},
                   "a55a"),
         kKeyEnv, "{}", "(device_color_mode): no report for this opcode"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome r = run_veltra({"decode", row.input}, {row.env});
        EXPECT_EQ(r.out, *row.report ? std::string(row.report) + "\n" : "");
        if (*row.reason) {
            EXPECT_EQ(r.err.find("veltra: "), 0u) << r.err;
            EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        const Outcome quiet = run_veltra({"decode", "--quiet", row.input}, {row.env});
        EXPECT_EQ(quiet.out, r.out);
        EXPECT_EQ(quiet.err, "");
    }
}

// The checks that decide whether the library reports; the others (CRC-16,
// marker, key byte) only shape the reason.
bool failed_deciding_check(const HXJSON *e) {
    static const std::pair<const char *, const char *> kDeciding[] = {
        {"company identifier", "value"}, {"carrier", "length"},          {"carrier", "sync bytes"},
        {"body frame", "checksum"},      {"gateway status", "sum byte"},
    };
    return std::any_of(std::begin(kDeciding), std::end(kDeciding), [e](const auto &check) {
        const auto seen = field(e, check.first, check.second);
        return seen.has_value() && seen->ok == false;
    });
}

bool layer_has_failed_check(const HXJSON *e, const std::string &layer) {
    const HXJSON *layers = HXJSON_GetObjectItem(e, "layers");
    for (int i = 0; i < HXJSON_GetArraySize(layers); ++i) {
        const HXJSON *l = HXJSON_GetArrayItem(layers, i);
        if (text(l, "layer") != layer) continue;
        const HXJSON *fields = HXJSON_GetObjectItem(l, "fields");
        for (int j = 0; j < HXJSON_GetArraySize(fields); ++j) {
            const HXJSON *ok = HXJSON_GetObjectItem(HXJSON_GetArrayItem(fields, j), "ok");
            if (ok != nullptr && ok->type == HXJSON_False) return true;
        }
    }
    return false;
}

// The text a JSON node prints as, or "null" for none.
std::string printed(const HXJSON *node) {
    if (node == nullptr || node->type == HXJSON_NULL) return "null";
    char *text = HXJSON_PrintUnformatted(node);
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

// The library's report of one input, printed as explain prints it, or "null".
std::string library_report(const veltra::test::Bytes &input) {
    char *report = veltra_upload_parse(input.data(), static_cast<int>(input.size()));
    if (report == nullptr) return "null";
    const Json parsed{HXJSON_Parse(report)};
    std::free(report);
    return parsed == nullptr ? "unparsable" : printed(parsed.get());
}

// Explain's verdict is the library's, for the decoder's inputs of every layout
// and the tool's own packets, whole and damaged: where a deciding check fails
// the library gives no report and the reason names a layer with a failed
// check; where every one passes the library gives the report explain shows.
TEST(Explain, AFailedLayerMeansTheLibraryGivesNoReport) {
    using veltra::test::Bytes;
    veltra_variable_init(veltra::test::kTestKey.data(), 1);
    std::vector<std::pair<std::string, Bytes>> whole;
    for (const auto &input : veltra::test::decoder_inputs(veltra::test::kTestKey.data()))
        whole.emplace_back(input.name, input.bytes);
    // Packet modes 5aa5 and sum carry markers no receiver takes.
    for (const char *mode : {"radio", "a55a", "5aa5", "sum"})
        whole.emplace_back(std::string("tool ") + mode, veltra::test::hex(packet(mode)));
    whole.emplace_back("tool group_control",
                       veltra::test::hex(packet_of({"group_control", "--group-id", "7",
                                                    "--dev-type", "0x1234", "--data", "0102"},
                                                   "radio")));

    std::vector<std::pair<std::string, Bytes>> inputs = whole;
    for (const auto &[name, bytes] : whole) {
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            Bytes flipped = bytes;
            flipped[at] ^= 0x10;
            inputs.emplace_back(name + ", byte " + std::to_string(at) + " flipped", flipped);
        }
        inputs.emplace_back(name + ", last byte cut", Bytes(bytes.begin(), bytes.end() - 1));
        Bytes longer = bytes;
        longer.push_back(0x00);
        inputs.emplace_back(name + ", a byte more", longer);
    }

    // The library takes a gateway status whatever its company identifier;
    // --any-company keeps explain from skipping what the tool skips.
    std::vector<std::string> args{"explain", "--any-company", "--format", "json"};
    for (const auto &input : inputs)
        args.push_back(veltra::test::to_hex(input.second));
    const Outcome r = run_veltra(args, {kKeyEnv});
    ASSERT_EQ(r.err, "");

    std::size_t at = 0;
    std::size_t failed = 0;
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name);
        const std::size_t end = r.out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "no line for this input";
        const Json e{HXJSON_Parse(r.out.substr(at, end - at).c_str())};
        at = end + 1;
        ASSERT_NE(e, nullptr);
        const std::string library = library_report(bytes);
        EXPECT_EQ(printed(HXJSON_GetObjectItem(e.get(), "report")), library);
        if (failed_deciding_check(e.get())) {
            ++failed;
            EXPECT_EQ(library, "null");
            EXPECT_TRUE(layer_has_failed_check(e.get(), text(e.get(), "reason_layer")))
                << text(e.get(), "reason_layer") << ": " << text(e.get(), "reason");
        } else {
            EXPECT_NE(library, "null") << "every check passed: " << text(e.get(), "reason");
        }
    }
    EXPECT_EQ(at, r.out.size());
    // Damage that no check catches would leave this near zero.
    EXPECT_GT(failed, inputs.size() / 2);
}

// Whatever arrives, every input gets its object with a report or a reason:
// every length up to past the longest layout, random bytes behind each of
// the leads the analysis tells apart.
TEST(Explain, EveryInputGetsAReportOrAReason) {
    std::uint32_t state = 12345;
    const auto random_hex = [&state](std::size_t len) {
        std::string hex;
        for (std::size_t i = 0; i < len; ++i) {
            state = state * 1103515245u + 12345u;
            static const char kDigits[] = "0123456789abcdef";
            hex += kDigits[(state >> 16) & 0xF];
            hex += kDigits[(state >> 20) & 0xF];
        }
        return hex;
    };
    std::vector<std::string> inputs;
    for (const std::string lead : {"", "f0ff", "f0ffa55a", "f0ff5aa5", "f0ffaa"}) {
        for (std::size_t len = lead.size() / 2 + 1; len <= 33; ++len)
            inputs.push_back(lead + random_hex(len - lead.size() / 2));
    }
    std::vector<std::string> args{"explain", "--format", "json"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Outcome r = run_veltra(args, {kKeyEnv});
    EXPECT_EQ(r.status, 1); // most of them give no report
    EXPECT_EQ(r.err, "");

    std::size_t at = 0;
    for (const std::string &input : inputs) {
        SCOPED_TRACE(input);
        const std::size_t end = r.out.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const Json e{HXJSON_Parse(r.out.substr(at, end - at).c_str())};
        at = end + 1;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(text(e.get(), "input"), input);
        EXPECT_TRUE(has_report(e.get()) || !text(e.get(), "reason").empty());
    }
    EXPECT_EQ(at, r.out.size());

    // A reason without a report is the library's verdict too: decode gives
    // null for exactly those inputs.
    std::vector<std::string> decode_args{"decode", "--all", "--quiet"};
    decode_args.insert(decode_args.end(), inputs.begin(), inputs.end());
    const Outcome decoded = run_veltra(decode_args, {kKeyEnv});
    at = 0;
    std::size_t decoded_at = 0;
    for (const std::string &input : inputs) {
        SCOPED_TRACE(input);
        const std::size_t end = r.out.find('\n', at);
        const std::size_t decoded_end = decoded.out.find('\n', decoded_at);
        ASSERT_NE(decoded_end, std::string::npos);
        const Json e{HXJSON_Parse(r.out.substr(at, end - at).c_str())};
        const bool null = decoded.out.substr(decoded_at, decoded_end - decoded_at) == "null";
        at = end + 1;
        decoded_at = decoded_end + 1;
        EXPECT_EQ(null, !has_report(e.get()));
    }
}

// explain takes its inputs as decode does: standard input, one per line, and
// advertising data with a Linux packet's length byte; one result per input.
TEST(Explain, ReadsInputsAsDecodeDoes) {
    const std::string radio = packet("radio");
    const Outcome argument = run_veltra({"explain", "--format", "json", radio}, {kKeyEnv});
    const Outcome lines =
        run_veltra({"explain", "--format", "json"}, {kKeyEnv}, radio + "\nnot hex\n" + radio);
    EXPECT_EQ(lines.out, argument.out + argument.out);
    EXPECT_EQ(lines.status, 1);
    EXPECT_NE(lines.err.find("line 2: 'not hex' is not hex bytes"), std::string::npos) << lines.err;

    // Two manufacturer structures in one advertisement: one object listing both.
    const std::string mfr = "1bff" + radio;
    const Outcome both = run_veltra({"explain", "--ad", "--format", "json", mfr + mfr}, {kKeyEnv});
    EXPECT_EQ(both.status, 0) << both.err;
    ASSERT_EQ(std::count(both.out.begin(), both.out.end(), '\n'), 1) << both.out;
    const Json e{HXJSON_Parse(both.out.c_str())};
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(text(e.get(), "input"), mfr + mfr);
    const HXJSON *structures = HXJSON_GetObjectItem(e.get(), "structures");
    ASSERT_EQ(HXJSON_GetArraySize(structures), 2);
    EXPECT_EQ(text(HXJSON_GetArrayItem(structures, 1), "input"), radio);
    EXPECT_TRUE(has_report(HXJSON_GetArrayItem(structures, 1)));

    // The Linux packet as encode writes it.
    std::vector<std::string> args{"encode", "device_control", "--addr", "0x0123",    "--data",
                                  "01",     "--format",       "hex",    "--carrier", "linux"};
    const Outcome linux_packet = run_veltra(args, {kKeyEnv});
    const std::string hex = linux_packet.out.substr(0, linux_packet.out.find('\n'));
    const Json whole = explain_ad(hex);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(has_report(whole.get()));
    EXPECT_EQ(text(whole.get(), "input"), hex);
}

} // namespace
