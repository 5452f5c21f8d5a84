// Every kind of bad command line exits with 2 and a message that names the
// problem and the form expected; help exits with 0.
#include "hex.hpp"
#include "support/run_tool.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sys/stat.h>

using namespace veltra::tool_test;

namespace {

// One bad command line and what the tool must say about it. usage_rows() builds the table, gtest
// makes a test of each row, and the UsageError body runs the row's words through run_veltra and
// checks the outcome. A new case needs only a new row.
struct UsageRow {
    // Shown by PrintTo, and turned by test_name into the end of the gtest test name. gtest refuses
    // two equal names within one instantiation, so two rows must still differ after test_name has
    // changed them.
    const char *name;
    // The words after the program name. An empty list is a case too: the tool run with nothing at
    // all.
    std::vector<std::string> args;
    // Looked up as a substring, so wording around it may change freely. It must not be empty,
    // since an empty string is found in any text and the check would prove nothing.
    std::string message; // a part of the message on standard error
};

// Writes a file whose content cannot be read as a key and returns its path, for use as a word in a
// row.
std::string bad_key_file() {
    const std::string path = scratch_dir() + "/veltra_bad_key";
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before a tool is given the path.
    std::ofstream(path) << "not a key\n";
    return path;
}

// Writes content to a file of that name, replacing an earlier one, and returns its path. The
// table's files are all written while the table is built, before the first row is run, so each row
// needs a name of its own; a shared name would leave both rows with the later content.
std::string key_file(const std::string &name, const std::string &content) {
    const std::string path = scratch_dir() + "/" + name;
    // Binary mode keeps the bytes as given, so sizes and line ends are what the caller wrote: 8
    // digits and 5000 spaces make 5008 bytes, over the 4096 that the message names.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// Makes a named pipe where a key file is expected. Nothing here opens it for writing, so a tool
// that simply opened it to read would block instead of reporting that it is not a regular file.
std::string key_fifo() {
    const std::string path = scratch_dir() + "/veltra_key_fifo";
    // mkfifo does not replace what already has this path; a FIFO left there by an earlier run
    // serves just as well.
    mkfifo(path.c_str(), 0600);
    return path;
}

// Appends extra to a command line that is accepted by itself, so that what a row adds is what gets
// refused. The --plain in the base matters to the row that adds --encrypt, because that row tests
// the clash between the two.
std::vector<std::string> device_control(std::vector<std::string> extra) {
    std::vector<std::string> args{"encode", "device_control", "--addr", "1", "--plain"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The table of bad command lines. gtest asks for it while registering the tests, before any test
// body runs and even when a filter picks other tests, so the key files and the FIFO are made that
// early and scratch_dir() has to work by then.
const std::vector<UsageRow> &usage_rows() {
    // Static, so the helpers that write files run once. Many rows sit just past a limit: 0x0169 -
    // 0x0101 is 104, while a bitmap for 104 members ends at offset 103; 3 addresses and 10 data
    // bytes make 13, where 11 fit. The long quoted value is cut after 40 input bytes: 6 before the
    // z's, then 34 of the 100 z's, with the escapes not counted as longer.
    static const std::vector<UsageRow> rows = {
        {"no subcommand", {}, "A subcommand is required"},
        {"unknown subcommand", {"frobnicate"}, "unknown subcommand frobnicate; expected encode"},
        {"unknown subcommand asked for help", {"relay", "--help"}, "unknown subcommand relay"},
        {"unknown subcommand before a known one's options",
         {"frobnicate", "device_control", "--addr", "1"},
         "unknown subcommand frobnicate"},
        {"no command", {"encode"}, "A subcommand is required"},
        {"unknown command asked for help",
         {"encode", "device_kontrol", "--help"},
         "unknown command device_kontrol"},
        {"unknown command",
         {"encode", "device_kontrol", "--addr", "1"},
         "unknown command device_kontrol; expected a name that `veltra list` shows"},
        {"unknown option", device_control({"--adr", "2"}),
         "unexpected arguments: --adr 2; `veltra encode device_control --help`"},
        {"missing parameter", {"encode", "device_control"}, "--addr is required"},
        {"option without value", {"encode", "device_control", "--addr"}, "--addr"},
        {"not a number",
         {"encode", "device_control", "--addr", "one"},
         "--addr: 'one' is not an integer; expected decimal or 0x-hex"},
        {"negative",
         {"encode", "device_control", "--addr", "-1"},
         "--addr: '-1' is not an integer"},
        {"u8 out of range",
         {"encode", "device_modify_roomId", "--addr", "1", "--room-id", "256"},
         "--room-id: '256' is out of range; expected 0 to 255"},
        {"u16 out of range",
         {"encode", "group_control", "--group-id", "1", "--dev-type", "0x10000"},
         "--dev-type: '0x10000' is out of range; expected 0 to 65535"},
        {"payload length switch out of range", device_control({"--long-payload", "2"}),
         "--long-payload: '2' is out of range; expected 0 to 1"},
        // 12 bits of an address and 24 of a scene identifier are sent.
        {"address above 12 bits",
         {"encode", "device_control", "--addr", "0x1123"},
         "--addr: '0x1123' is out of range; expected 0 to 4095 (12 bits of a device address"},
        {"radar target above 12 bits",
         {"encode", "radar_forward", "--target-mode", "0", "--target", "4096", "--radar-value",
          "1"},
         "--target: '4096' is out of range; expected 0 to 4095"},
        {"scene identifier above 24 bits",
         {"encode", "scene_control", "--scene-id", "0x1000000"},
         "--scene-id: '0x1000000' is out of range; expected 0 to 16777215 (24 bits"},
        {"bad hex digit", device_control({"--data", "0g"}),
         "--data: '0g' is not hex bytes; expected pairs of hex digits"},
        {"odd hex digits", device_control({"--data", "01:2"}), "--data: '01:2' is not hex bytes"},
        {"data too long for any payload",
         device_control({"--data", "000102030405060708090a0b0c0d0e"}),
         "--data: takes 0 to 14 bytes of hex; got 15"},
        {"data too long for the short payload",
         device_control({"--data", "000102030405060708090a"}),
         "device_control: --data: at most 10 bytes fit a 12-byte payload; got 11 "
         "(--long-payload 1 takes 14)"},
        {"data too long for the long payload",
         {"encode", "device_color_mode", "--addr", "1", "--color-mode", "1", "--data",
          "000102030405060708090a0b0c0d"},
         "--data: takes 1 to 13 bytes of hex; got 14"},
        {"data too short",
         {"encode", "device_color_mode", "--addr", "1", "--color-mode", "1"},
         "--data is required"},
        {"block too short",
         {"encode", "device_delay_mode", "--addr", "1", "--delay-info", "0102"},
         "--delay-info: takes exactly 8 bytes of hex; got 2"},
        {"block too long",
         {"encode", "radar_dev_params_set", "--addr", "1", "--radar-params", "000102030405060708"},
         "--radar-params: takes exactly 8 bytes of hex; got 9"},
        {"address list item",
         {"encode", "bath_control", "--addrs", "1,x"},
         "--addrs: address list '1,x': 'x' is not an integer"},
        {"address out of range",
         {"encode", "bath_control", "--addrs", "1,65536"},
         "'65536' is out of range; expected 0 to 65535"},
        {"listed address above 12 bits",
         {"encode", "query_all_device_status_v2", "--addrs", "0x0101,0x1123", "--query-code", "1"},
         "--addrs: 0x1123 is out of range; expected 0 to 4095 (12 bits of a device address"},
        {"group member below the first",
         {"encode", "add_device_to_group_v2", "--group-id", "1", "--addrs", "0x0110,0x010f"},
         "--addrs: 0x010f has no bit in the group bitmap"},
        {"group member 104 above the first",
         {"encode", "add_device_to_temp_group_v2", "--addrs", "0x0101,0x0169"},
         "--addrs: 0x0169 has no bit in the group bitmap"},
        {"group member with low byte 0",
         {"encode", "add_device_to_group_v2", "--group-id", "1", "--addrs", "0x0100"},
         "--addrs: 0x0100 has no bit in the group bitmap"},
        {"too many addresses",
         {"encode", "bath_control", "--addrs", "1,2,3,4,5,6"},
         "--addrs: takes 1 to 5 addresses; got 6"},
        {"no address",
         {"encode", "add_device_to_group_v2", "--group-id", "1", "--addrs", ""},
         "--addrs: takes 1 to 104 addresses; got 0"},
        {"data and addresses overflow their room",
         {"encode", "bath_control", "--addrs", "1,2,3", "--data", "0102030405060708090a"},
         "bath_control: --addrs and --data share 11 payload bytes (one per address); got 13"},
        {"bad carrier", device_control({"--carrier", "ios"}), "--carrier: ios not in {body,linux"},
        {"bad mode", device_control({"--mode", "fast"}),
         "--mode: fast not in {radio,a55a,5aa5,sum}"},
        {"bad format", device_control({"--format", "xml"}), "--format: xml not in {text,hex,json"},
        {"radio mode with a 22-byte frame",
         device_control({"--long-payload", "1", "--mode", "radio"}),
         "--mode radio carries 16-byte body frames only; this one has 22 bytes"},
        {"radio mode for a 22-byte command",
         {"encode", "remote_control_info_clear", "--addr", "1", "--plain", "--mode", "radio"},
         "--mode radio carries 16-byte body frames only"},
        {"hcitool without the Linux packet",
         device_control({"--format", "hcitool", "--carrier", "body"}),
         "--format hcitool writes the Linux advertising data; use --carrier linux or all"},
        {"plain and the old scrambling name", device_control({"--plain", "--encrypt"}),
         "--encrypt excludes --plain"},
        {"short key", device_control({"--key", "1234567"}), "--key: expected 8 hex digits"},
        {"key and key file", device_control({"--key", "11223344", "--key-file", "/etc/hostname"}),
         "excludes"},
        {"missing key file", device_control({"--key-file", "/nonexistent/key"}),
         "--key-file: File does not exist: /nonexistent/key"},
        {"bad key file", device_control({"--key-file", bad_key_file()}),
         "veltra_bad_key: expected 8 hex digits"},
        {"key file with more after the key",
         device_control({"--key-file",
                         key_file("veltra_key_tail", "11223344" + std::string(300, ' ') + "ff")}),
         "veltra_key_tail: expected 8 hex digits"},
        {"key file on two lines",
         device_control({"--key-file", key_file("veltra_key_lines", "11223344\nff\n")}),
         "veltra_key_lines: expected 8 hex digits"},
        {"key file larger than a key file",
         device_control(
             {"--key-file", key_file("veltra_key_big", "11223344" + std::string(5000, ' '))}),
         "veltra_key_big: larger than 4096 bytes"},
        {"key file that is a FIFO", device_control({"--key-file", key_fifo()}),
         "veltra_key_fifo: not a regular file"},
        {"decode bad hex", {"decode", "f0ff0"}, "HEX: 'f0ff0' is not hex bytes"},
        {"bad hex quoted with its control characters escaped and cut",
         {"decode", "\x1b[2J\x07\xff" + std::string(100, 'z')},
         "HEX: '\\x1b[2J\\x07\\xff" + std::string(34, 'z') + "'... is not hex bytes"},
        {"bad integer quoted with invalid UTF-8 escaped",
         {"decode", "--company",
          "\xe2\x82"
          "caf\xc3\xa9",
          "00"},
         "--company: '\\xe2\\x82"
         "caf\xc3\xa9' is not an integer"},
        {"empty capture name",
         {"decode", "--btsnoop", ""},
         "--btsnoop: expected a file name, or - for standard input"},
        {"decode company out of range",
         {"decode", "--company", "0x10000", "00"},
         "--company: '0x10000' is out of range; expected 0 to 65535"},
        {"company with ad", {"decode", "--company", "1", "--ad", "00"}, "excludes"},
        {"dedup without a capture",
         {"decode", "--dedup", "100", "00"},
         "--dedup requires --btsnoop"},
        {"capture and inputs", {"decode", "--btsnoop", "-", "00"}, "excludes"},
        {"scan duration nan", {"scan", "--duration", "nan"}, "--duration: 'nan' is not a duration"},
        {"scan duration infinite", {"scan", "--duration", "inf"}, "'inf' is not a duration"},
        {"scan duration negative", {"scan", "--duration", "-1s"}, "'-1s' is out of range"},
        {"scan duration zero", {"scan", "--duration", "0"}, "'0' is out of range"},
        {"scan duration past a day", {"scan", "--duration", "86401s"}, "expected 1 to 86400000"},
        {"send duration nan",
         {"send", "--duration", "nan", "device_control", "--addr", "1", "--plain"},
         "'nan' is not a duration"},
        {"send duration in minutes",
         {"send", "device_control", "--addr", "1", "--plain", "--duration", "2min"},
         "'2min' is not a duration"},
        {"dedup not a number",
         {"decode", "--btsnoop", "-", "--dedup", "soon"},
         "--dedup: 'soon' is not an integer"},
    };
    return rows;
}

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of UsageRow.
// Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const UsageRow &row, std::ostream *os) {
    *os << row.name;
}

// Carries no state; it exists to give the tests below their row through GetParam().
class UsageError : public testing::TestWithParam<UsageRow> {};

// The three checks are independent and none ends the test, so one failing run shows the status,
// the message and the output together.
TEST_P(UsageError, ExitsWith2AndSaysWhy) {
    const UsageRow &row = GetParam();
    const Outcome r = run_veltra(row.args);
    // Status 2 keeps a bad command line apart from a failure while running, for which the radio
    // fault tests expect 1.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    // Standard output must stay empty, so that a consumer reading it never takes an error for a
    // result.
    EXPECT_EQ(r.out, "");
}

// The names given to the rows hold spaces, hyphens and an apostrophe, and gtest takes only
// letters, digits and underscores, so test_name converts them. Without this function the tests
// would be numbered, and adding a row in the middle would rename those after it.
INSTANTIATE_TEST_SUITE_P(Table, UsageError, testing::ValuesIn(usage_rows()),
                         [](const auto &row) { return test_name(row.param.name); });

// The other side of the table's key file rows: white space around the eight digits is dropped,
// while further text after it, such as the ff on a second line, is refused.
TEST(KeyFile, WhiteSpaceAroundTheKeyIsAllowed) {
    // Covers a blank first line, indentation, a carriage return and a blank last line in one file.
    const std::string path = key_file("veltra_key_spaced", "\n  11223344 \r\n\n");
    const Outcome from_file = run_veltra(device_control({"--key-file", path, "--format", "hex"}));
    const Outcome from_text = run_veltra(device_control({"--key", "11223344", "--format", "hex"}));
    // The status is checked as well as the output, because two runs that both failed with nothing
    // printed would compare equal below.
    EXPECT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(from_file.out, from_text.out);
}

// A plain TEST, so gtest files it under UsageError while the table's tests go under
// Table/UsageError. That keeps the two apart, as tests of one suite must share a fixture class.
TEST(UsageError, BadEnvironmentKey) {
    // The second list holds environment settings for the run. The value is 8 characters long but
    // its x is not a hex digit, so a check of the length alone would let it through.
    const Outcome r = run_veltra({"encode", "discover_device"}, {"VELTRA_KEY=0x112233"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("VELTRA_KEY: expected 8 hex digits"), std::string::npos) << r.err;
}

// One help page and one piece of text it must contain. A page with several things to show has
// several rows, and each row runs the tool again.
struct HelpRow {
    // Must not be empty: the last word is read to label a failed status check.
    std::vector<std::string> args;
    const char *shows;
};

// Help that was asked for is a success, so it is looked for on standard output, unlike the usage
// errors, which go to standard error.
TEST(Help, ExitsWith0AndShowsTheUsage) {
    const HelpRow rows[] = {
        {{"--help"}, "Usage: veltra [OPTIONS] SUBCOMMAND"},
        {{"encode", "--help"}, "radar_group_self_learn"},
        {{"encode", "scene_bind_panel", "--help"}, "--panel-byte U8 REQUIRED"},
        {{"encode", "device_control", "--help"}, "calls veltra_device_control"},
        {{"decode", "--help"}, "--btsnoop FILE"},
        {{"explain", "--help"}, "--btsnoop FILE"},
        // What each command takes beside its parameters, said where a user looks first.
        {{"encode", "--help"}, "--carrier body|linux|android|all"},
        {{"encode", "--help"}, "--format text|hex|json|hcitool|btmgmt"},
        {{"encode", "--help"}, "--key-file FILE"},
        {{"send", "--help"}, "COMMAND is any that `veltra list` shows"},
        {{"send", "device_control", "--help"}, "--hci H"},
        {{"send", "device_control", "--help"}, "--duration"},
        {{"send", "device_control", "--help"}, "--addr U16 REQUIRED"},
        {{"scan", "--help"}, "(default 0: print every report)"},
        {{"decode", "--help"}, "(default 0: print every report)"},
    };
    // The checks do not stop the loop, so one run reports all the pages that lack their text.
    for (const HelpRow &row : rows) {
        const Outcome r = run_veltra(row.args);
        EXPECT_EQ(r.status, 0) << row.args.back();
        EXPECT_NE(r.out.find(row.shows), std::string::npos) << r.out;
    }
}

// One command name stands for the whole list here. The table above requires the same name in the
// help of encode, so if the command is renamed, change both; otherwise this check would pass
// without testing anything.
TEST(Help, SendLeavesTheCommandListToList) {
    const Outcome r = run_veltra({"send", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("radar_group_self_learn"), std::string::npos) << r.out;
}

// CLI11 adds its validators' descriptions to an option's form ("TEXT:FILE",
// "MS:UINT in [1 - 60000]"); each option names its own.
TEST(Help, ValueFormsAreTheOptionsOwn) {
    // Starts with the top page and two command pages. Those two lie a level below the subcommands,
    // and the loop that follows collects only the names on the top page, so it would not reach
    // them. Not const, because that loop adds to it.
    std::vector<std::vector<std::string>> pages = {
        {"--help"},
        {"encode", "device_control", "--help"},
        {"send", "group_control", "--help"},
    };
    // Every subcommand's page, the ones to come included.
    const Outcome top = run_veltra({"--help"});
    // Reads subcommand names out of the top help page. The first search starts at the heading and
    // so finds the line break that ends it. If the heading is missing, the loop does not run at
    // all.
    for (std::size_t at = top.out.find("Subcommands:\n"); at != std::string::npos;) {
        // Names stand on lines indented by two spaces. Searching on from the last name moves
        // forward each time, which is what ends the loop.
        at = top.out.find("\n  ", at);
        if (at == std::string::npos) break;
        // Steps over the line break and two spaces to the first letter of the name.
        at += 3;
        const std::size_t end = top.out.find(' ', at);
        // On a line indented deeper, such as a wrapped description, the next character is itself a
        // space, so end equals at and the line is skipped.
        if (end > at) pages.push_back({top.out.substr(at, end - at), "--help"});
    }
    // Three pages were there from the start, so more than 8 means that at least 6 subcommands were
    // found. Without this, a change in the layout of the help would leave the loop above with
    // nothing and the test would pass on three pages.
    ASSERT_GT(pages.size(), 8U) << top.out;
    for (const std::vector<std::string> &page : pages) {
        const Outcome r = run_veltra(page);
        EXPECT_EQ(r.status, 0) << page[0];
        // The colon matters: FILE alone is a form the options rightly use, as in --key-file FILE,
        // while :FILE is what a validator appends. TEXT is searched for without one, so no help
        // text may contain that word in capitals.
        for (const char *label : {"TEXT", ":FILE", ":UINT", ":FLOAT", " in ["}) {
            EXPECT_EQ(r.out.find(label), std::string::npos) << page[0] << ": " << label << "\n"
                                                            << r.out;
        }
    }
}

// send and scan take the same forms: milliseconds, or seconds with s.
TEST(Durations, MillisecondsOrSecondsWithTheirSuffix) {
    // The expected result of parsing each text with a limit of one hour.
    const struct {
        const char *text;
        // Empty when the text must be refused. Fractions are rounded to whole milliseconds before
        // the lower limit applies: 0.0004s is 0.4 ms, becomes 0 and is refused, while 0.0006s is
        // 0.6 ms and becomes 1.
        std::optional<std::uint64_t> ms;
    } rows[] = {
        {"1500", 1500},         {"1500ms", 1500},       {"1.5s", 1500},
        {"30s", 30000},         {" 20 ", 20},           {"0.0004s", std::nullopt},
        {"0.0006s", 1},         {"1e3", std::nullopt},  {"nan", std::nullopt},
        {"nans", std::nullopt}, {"infs", std::nullopt}, {"-0", std::nullopt},
        {"s", std::nullopt},    {"", std::nullopt},     {"3601s", std::nullopt},
        {"3600s", 3600000},
    };
    for (const auto &row : rows) {
        // Calls the parser directly, without running the tool. The limit itself is allowed: 3600s
        // gives exactly 3600000, and 3601s gives 3601000 and is refused. Rows such as nans make
        // sure that removing the s does not let a word through as a number.
        const auto parsed = veltra::tool::parse_duration_ms(row.text, 3600000);
        // Compares the optionals themselves, so a refusal differs from a parsed 0 and nothing is
        // read from an empty value.
        EXPECT_EQ(parsed.value, row.ms) << "'" << row.text << "': " << parsed.error;
    }
}

TEST(Help, VersionNamesTheToolAndTheLibrary) {
    const Outcome r = run_veltra({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole output is compared, line end included, so nothing else may be printed. The version
    // is joined to its neighbours as adjacent string literals, so the macro has to expand to a
    // quoted string; tool and library are expected to carry the same one.
    EXPECT_EQ(r.out, "veltra " VELTRA_PROJECT_VERSION ", library " VELTRA_PROJECT_VERSION "\n");
}

} // namespace
