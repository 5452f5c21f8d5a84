// Frames the tool encodes come back as the library's reports when the tool
// decodes what a receiver would hand over: Android manufacturer data without
// its company identifier, manufacturer data with it, or raw advertising data.
#include "support/run_tool.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace veltra::tool_test;

namespace {

const std::string kKeyEnv = veltra::test::kTestKeyEnv;

// Runs the tool's encode for one command, carrier and mode and returns the first hex line without
// its newline. A failed run is recorded but does not stop the caller, which goes on with whatever
// was printed; with no newline in the output, find gives npos and the whole text comes back.
std::string encoded(const std::vector<std::string> &command, const std::string &carrier,
                    const std::string &mode) {
    std::vector<std::string> args{"encode"};
    args.insert(args.end(), command.begin(), command.end());
    args.insert(args.end(), {"--format", "hex", "--carrier", carrier, "--mode", mode});
    const Outcome r = run_veltra(args, {kKeyEnv});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

struct RoundTrip {
    const char *name;
    // The command name and then its options; encoded() puts them straight after "encode" and adds
    // format, carrier and mode behind them.
    std::vector<std::string> command;
    const char *mode;
    // Compared as text, so member order and spacing count. Numbers are decimal here while the
    // options are often hex: 0x0a23 is 10 * 256 + 35 = 2595.
    const char *report;
};

// The radio rows leave --long-payload out and the a55a rows set it to 1, so both payload sizes
// make the round trip. A row's options and its report state the same values twice and have to be
// changed together.
const RoundTrip kRoundTrips[] = {
    {"device control, radio frame",
     {"device_control", "--addr", "0x0123", "--data", "01 02"},
     "radio",
     R"({"type":5,"subType":2,"addr":291,"command":"0102"})"},
    {"device control, marker",
     {"device_control", "--addr", "0x0a23", "--data", "0102030405060708090a0b0c0d0e",
      "--long-payload", "1"},
     "a55a",
     R"({"type":5,"subType":2,"addr":2595,"command":"0102030405060708090a0b0c0d0e"})"},
    {"group control, radio frame",
     {"group_control", "--group-id", "5", "--dev-type", "0x0102", "--data", "aabb"},
     "radio",
     R"({"type":5,"subType":3,"devType":258,"groupId":5,"command":"aabb"})"},
    {"group control, marker",
     {"group_control", "--group-id", "255", "--dev-type", "0xffff", "--data", "01",
      "--long-payload", "1"},
     "a55a",
     R"({"type":5,"subType":3,"devType":65535,"groupId":255,"command":"01"})"},
    {"scene control, radio frame",
     {"scene_control", "--scene-id", "0x123456"},
     "radio",
     R"({"type":5,"subType":11,"sceneId":1193046})"},
    {"scene control, marker",
     {"scene_control", "--scene-id", "0xffffff", "--long-payload", "1"},
     "a55a",
     R"({"type":5,"subType":11,"sceneId":16777215})"},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RoundTrip; a failure then shows the row's name instead of a dump of its bytes.
void PrintTo(const RoundTrip &row, std::ostream *os) {
    *os << row.name;
}

class EncodeThenDecode : public testing::TestWithParam<RoundTrip> {};

TEST_P(EncodeThenDecode, AndroidPacketWithTheCompanyPutBack) {
    const RoundTrip &t = GetParam();
    const std::string android = encoded(t.command, "android", t.mode);
    // The Android packet lacks the company, and --company 0xFFF0 puts f0 ff back in front before
    // decoding.
    const Outcome r = run_veltra({"decode", "--company", "0xFFF0", android}, {kKeyEnv});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(t.report) + "\n");
}

TEST_P(EncodeThenDecode, ManufacturerDataCompanyFirst) {
    const RoundTrip &t = GetParam();
    // Here the company is already part of the input, low byte first, so --company is not given.
    // --wrap repeats the input in its "data" member, which is why the expected line is built from
    // the same string.
    const std::string data = "f0ff" + encoded(t.command, "android", t.mode);
    const Outcome r = run_veltra({"decode", "--wrap", data}, {kKeyEnv});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"data\":\"" + data + "\",\"report\":" + t.report + "}\n");
}

TEST_P(EncodeThenDecode, LinuxAdvertisingDataThroughItsAdStructures) {
    const RoundTrip &t = GetParam();
    // The Linux packet is the length byte and then the advertising data.
    const std::string packet = encoded(t.command, "linux", t.mode);
    // Two hex digits make one byte, so substr(2) drops just the length byte. With no input
    // argument the tool reads this line from standard input.
    const Outcome r = run_veltra({"decode", "--ad"}, {kKeyEnv}, packet.substr(2) + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(t.report) + "\n");
    // The packet as encode writes it, leading length byte included, reads the same.
    const Outcome whole = run_veltra({"decode", "--ad", packet}, {kKeyEnv});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out, std::string(t.report) + "\n");
    // The extra length byte is accepted without any message, not merely tolerated with a warning.
    EXPECT_EQ(whole.err, "");
}

TEST_P(EncodeThenDecode, OtherKeyGivesNoReport) {
    const RoundTrip &t = GetParam();
    const std::string android = encoded(t.command, "android", t.mode);
    // This key differs from the test key in its last digit. --all turns the rejection into a
    // visible null, yet the exit status still reports it.
    const Outcome r =
        run_veltra({"decode", "--company", "0xFFF0", "--all", android}, {"VELTRA_KEY=11223345"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "null\n");
}

// GoogleTest takes only letters, digits and underscores in a test name and wants each one unique,
// so the row names go through test_name and must still differ afterwards.
INSTANTIATE_TEST_SUITE_P(Reports, EncodeThenDecode, testing::ValuesIn(kRoundTrips),
                         [](const auto &row) { return test_name(row.param.name); });

// A scrambled scene control frame (scene 0x123456) as 18-byte manufacturer
// data would be too short; its Android packet behind f0 ff is the 26 bytes below.
std::string scene_data() {
    // Four hex digits of company come first and the packet's 48 digits follow, 52 in all. Tests
    // that need the packet alone cut it off with substr(4).
    return "f0ff" + encoded({"scene_control", "--scene-id", "0x123456"}, "android", "radio");
}
const std::string kScene = R"({"type":5,"subType":11,"sceneId":1193046})";

TEST(Decode, RejectedInputsPrintNothingUnlessAllAndSetTheStatus) {
    const std::string good = scene_data();
    // The company is right, but only two bytes follow it, which gives no report.
    const std::string bad = "f0ff0102";
    // One rejected input is enough for status 1, though the other one was decoded and printed.
    const Outcome quiet = run_veltra({"decode", good, bad}, {kKeyEnv});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, kScene + "\n");
    // The rejected input now comes first, so the output also shows that lines keep the order of
    // the inputs.
    const Outcome all = run_veltra({"decode", "--all", bad, good}, {kKeyEnv});
    EXPECT_EQ(all.out, "null\n" + kScene + "\n");
    const Outcome wrapped = run_veltra({"decode", "--all", "--wrap", bad}, {kKeyEnv});
    EXPECT_EQ(wrapped.out, "{\"data\":\"f0ff0102\",\"report\":null}\n");
    const Outcome fine = run_veltra({"decode", good, good}, {kKeyEnv});
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(fine.out, kScene + "\n" + kScene + "\n");
}

TEST(Decode, CompanyGoesInFrontLittleEndian) {
    const std::string behind = scene_data().substr(4);
    EXPECT_EQ(run_veltra({"decode", "--company", "0xfff0", behind}, {kKeyEnv}).out, kScene + "\n");
    // 65520 is 0xFFF0 in decimal. The wrapped data begins with f0ff, which shows the company in
    // the byte order in which it was put in front.
    EXPECT_EQ(run_veltra({"decode", "--company", "65520", "--wrap", behind}, {kKeyEnv}).out,
              "{\"data\":\"f0ff" + behind + "\",\"report\":" + kScene + "}\n");
    // The other byte order is another company, which the library does not know.
    EXPECT_EQ(run_veltra({"decode", "--company", "0xf0ff", behind}, {kKeyEnv}).status, 1);
}

TEST(Decode, InputsMayUseSeparators) {
    // With a space as separator the bytes are still one argument and must stay one input, so a
    // single report line is expected.
    for (const char sep : {':', '-', ' '}) {
        EXPECT_EQ(run_veltra({"decode", separated(scene_data(), sep)}, {kKeyEnv}).out,
                  kScene + "\n")
            << sep;
    }
}

// Advertising data: a flags structure, then the frame's manufacturer
// structure with the protocol's length byte 0xFF.
struct AdRow {
    const char *name;
    std::string ad;
    std::string out;
};

TEST(DecodeAd, WalksTheStructures) {
    const std::string frame = scene_data();   // f0 ff and 24 bytes
    // 0x1b is 27: the type byte ff and the 26 bytes of frame.
    const std::string mfr = "1bff" + frame;   // its real length: 27
    // Length 5 covers the type byte and four data bytes; 4c 00 is company 0x004C, low byte first.
    const std::string other = "05ff4c00aabb"; // a foreign company's data
    // In the first row 02 01 1a is a whole structure: length 2, type 01, one value byte. Then
    // comes length ff, or 255, with only 27 bytes left, and those 27 are taken as the structure.
    // In the zero length row a good frame follows the 00 and must not be reported, since the walk
    // has ended there.
    const AdRow rows[] = {
        {"length byte 0xFF takes what remains", "02011aff" + std::string("ff") + frame,
         kScene + "\n"},
        {"exact lengths", "02011a" + mfr, kScene + "\n"},
        // One line per input: several structures' reports in one array.
        {"two frames in one advertisement", mfr + mfr, "[" + kScene + "," + kScene + "]\n"},
        {"foreign data is skipped", other + mfr, kScene + "\n"},
        {"a zero length ends the walk", "020106" + std::string("00") + mfr, ""},
        {"no manufacturer data", "020106", ""},
    };
    for (const AdRow &row : rows) {
        const Outcome r = run_veltra({"decode", "--ad", row.ad}, {kKeyEnv});
        EXPECT_EQ(r.out, row.out) << row.name;
        // The status follows from the expected text: a row that prints nothing must exit with 1.
        EXPECT_EQ(r.status, row.out.empty() ? 1 : 0) << row.name;
        // Every input without a report says why.
        if (row.out.empty()) {
            EXPECT_NE(r.err, "") << row.name;
        }
    }
    // With --all each rejected structure, or an input without any, gives
    // null: still one line per input.
    const Outcome all =
        run_veltra({"decode", "--ad", "--all", "--wrap", other + mfr, "020106"}, {kKeyEnv});
    // The first input holds two manufacturer structures, so its results share one array, the
    // foreign one as null. "data" leaves out the length and type bytes, 05 ff here. The second
    // input has no such structure, hence the empty data.
    EXPECT_EQ(all.out, "[{\"data\":\"4c00aabb\",\"report\":null},{\"data\":\"" + frame +
                           "\",\"report\":" + kScene + "}]\n{\"data\":\"\",\"report\":null}\n");
    EXPECT_NE(all.err.find("no report for '020106': no manufacturer-specific data structure"),
              std::string::npos)
        << all.err;
}

TEST(DecodeLines, OneInputPerLineOfStandardInput) {
    const std::string good = scene_data();
    const std::string input = good + "\n\n  \nnot hex\r\n" + "f0ff00\n" + good;
    const Outcome r = run_veltra({"decode", "--all"}, {kKeyEnv}, input);
    // Bad hex gives null as a rejected input does: output lines pair with input lines.
    EXPECT_EQ(r.out, kScene + "\nnull\nnull\n" + kScene + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 4: 'not hex' is not hex bytes"), std::string::npos) << r.err;
}

TEST(DecodeLines, AnOverlongLineIsRefusedAndTheNextOneStillDecoded) {
    const std::string good = scene_data();
    // Ten thousand zeros are an even number of valid hex digits, so the length alone can be the
    // reason for the refusal.
    const std::string input = std::string(10000, '0') + "\n" + good + "\n";
    const Outcome r = run_veltra({"decode"}, {kKeyEnv}, input);
    EXPECT_EQ(r.out, kScene + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 1: longer than 4096 bytes"), std::string::npos) << r.err;
}

TEST(DecodeLines, ANulByteOrAnyOtherNonHexByteRejectsItsLine) {
    const std::string good = scene_data();
    const std::string input = good + std::string("\0garbage\n", 9) + "f0ff00" +
                              std::string("\0garbage\n", 9) + good + "\n" + good + "\x01\n";
    const Outcome r = run_veltra({"decode"}, {kKeyEnv}, input);
    EXPECT_EQ(r.out, kScene + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("line 1: '" + good.substr(0, 40) + "'... is not hex"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("line 2: 'f0ff00\\x00garbage' is not hex"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 4: '"), std::string::npos) << r.err;
}

TEST(DecodeLines, TheLengthLimitCountsBytesNulIncluded) {
    const std::string good = scene_data();
    const std::string padded = good + std::string(4096 - good.size(), ' ');
    // Measured up to its NUL this line would be 52 bytes long, but it counts as more than 5000.
    const std::string hidden = good + std::string("\0", 1) + std::string(5000, 'a');
    const Outcome r =
        run_veltra({"decode"}, {kKeyEnv},
                   padded + "\n" + padded + " \n" + hidden + "\r\n" + "zz\n" + good + "\n");
    EXPECT_EQ(r.out, kScene + "\n" + kScene + "\n");
    EXPECT_EQ(r.status, 1);
    // The whole error text is compared, so the line numbers must stay right after each refused
    // line and the rest of such a line must not turn up as input of its own.
    EXPECT_EQ(r.err, "veltra: line 2: longer than 4096 bytes\n"
                     "veltra: line 3: longer than 4096 bytes\n"
                     "veltra: line 4: 'zz' is not hex bytes; expected pairs of hex digits, "
                     "optionally separated by spaces, ':' or '-' (e.g. 0a1b or 0a:1b)\n");
}

TEST(Decode, OnlyThisProtocolsCompanyUnlessAnyCompany) {
    // A gateway status decodes whatever company stands in front of it.
    const std::string gateway = "ac3412112233445566010000000000000000000000000000000000";
    // The bytes 34 12 are read low byte first as 0x1234, which is 4660.
    const std::string report =
        R"({"type":7,"state":1,"errCode":0,"devType":4660,"mac":"112233445566"})";
    struct Row {
        const char *name;
        std::vector<std::string> args;
        std::string input;
    };
    // The same foreign company arrives by each of four routes, since the filter has to act on all
    // of them.
    const Row rows[] = {
        {"argument", {"decode", "4c00" + gateway}, ""},
        {"standard input", {"decode"}, "4c00" + gateway + "\n"},
        {"advertising data", {"decode", "--ad", "1eff4c00" + gateway}, ""},
        {"company put in front", {"decode", "--company", "0x004C", gateway}, ""},
    };
    for (const Row &row : rows) {
        const Outcome skipped = run_veltra(row.args, {kKeyEnv}, row.input);
        EXPECT_EQ(skipped.out, "") << row.name;
        EXPECT_EQ(skipped.status, 1) << row.name;
        std::vector<std::string> any = row.args;
        // The option goes last, behind the input argument, so the tool must accept options there
        // too.
        any.push_back("--any-company");
        const Outcome decoded = run_veltra(any, {kKeyEnv}, row.input);
        EXPECT_EQ(decoded.out, report + "\n") << row.name;
        EXPECT_EQ(decoded.status, 0) << row.name << ": " << decoded.err;
    }
    // Behind the protocol's own company the same bytes decode without the option, so it was the
    // company that caused the refusals above.
    const Outcome ours = run_veltra({"decode", "f0ff" + gateway}, {kKeyEnv});
    EXPECT_EQ(ours.out, report + "\n");
}

TEST(DecodeLines, ATerminalGetsEachReportBeforeTheNextLineIsRead) {
    const std::string missing = pseudo_terminal_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string good = scene_data();
    // No input argument is given, so the lines typed at the terminal are the inputs; --all makes
    // the short second one show as null.
    const std::string shown =
        run_veltra_on_terminal({"decode", "--all"}, {kKeyEnv}, {good, "f0ff00", good});
    EXPECT_EQ(shown, kScene + "\nnull\n" + kScene + "\n");
}

TEST(DecodeLines, ManyLinesStreamThrough) {
    const std::string good = scene_data();
    std::string input, expected;
    // The input adds up to 2000 * 53 = 106000 bytes, far beyond 4096, so the length limit must
    // apply to each line and not to the stream.
    for (int i = 0; i < 2000; ++i) {
        input += good + "\n";
        expected += kScene + "\n";
    }
    const Outcome r = run_veltra({"decode"}, {kKeyEnv}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

} // namespace
