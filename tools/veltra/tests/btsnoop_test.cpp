// Captures as btmon writes them: the fixture's advertising reports decode to
// one line per manufacturer structure, a cut record is reported by offset,
// and btmon itself reads the same file as a real capture.
#include "btsnoop.hpp"
#include "support/hex.hpp"
#include "support/run_tool.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

using namespace veltra::tool_test;

namespace {

// Given to the tool in its environment, so that it can unscramble the payloads.
const std::string kKeyEnv = veltra::test::kTestKeyEnv;

// The datalink is part of the file name, so captures of different kinds do not overwrite each
// other. The path is returned even when the fixture program fails; the failure is already
// recorded.
std::string fixture(const std::string &datalink = "2001") {
    const std::string path = scratch_dir() + "/veltra_fixture_" + datalink + ".btsnoop";
    const Outcome r = run(VELTRA_FIXTURE_PATH, {path, datalink});
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

// Stream buffer iterators keep every byte, whitespace included. A file that cannot be opened reads
// as empty.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of its statement, so the bytes are in the file before
// the tool is started on it. An existing file of that name is replaced.
std::string write_file(const std::string &name, const std::string &bytes) {
    const std::string path = scratch_dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// 291 is 0x0123.
const std::string kDeviceControl = R"({"type":5,"subType":2,"addr":291,"command":"0102"})";
// The structure from its company bytes on, f0 ff being 0xFFF0 with the low byte first. In the
// advertisement its length byte is ff although only 27 bytes follow, and these 26 after the type
// byte are still expected in full.
const std::string kDeviceControlData = "f0ff6db64368931dde128bbdbb09168d2ade42e7e5775b8b420c";

// Only seconds and microseconds vary, as the fixture's records all fall within one minute. The
// report is inserted as raw JSON, so "null" comes out without quotes.
std::string line(const std::string &time, const std::string &addr, int rssi,
                 const std::string &data, const std::string &report) {
    return "{\"time\":\"2024-05-01T12:00:" + time + "Z\",\"addr\":\"" + addr +
           "\",\"addr_type\":\"public\",\"rssi\":" + std::to_string(rssi) + ",\"data\":\"" + data +
           "\",\"report\":" + report + "}\n";
}

const std::string kFirst =
    line("00.000000", "C0:FF:EE:00:00:01", -60, kDeviceControlData, kDeviceControl);
const std::string kRepeat =
    line("00.100000", "C0:FF:EE:00:00:01", -61, kDeviceControlData, kDeviceControl);
const std::string kForeign = line("00.250000", "5C:F3:70:00:00:02", -80, "590001020304", "null");
// Shares its time with kForeign because both reports travel in one event. The scene 1193046 is
// 0x123456.
const std::string kScene = line("00.250000", "C0:FF:EE:00:00:01", -58,
                                "f0ffa55a8c2153852a3007121122334411223344112233441122",
                                R"({"type":5,"subType":11,"sceneId":1193046})");
// The record lies 1500 ms after the start; devType 258 is 0x0102.
const std::string kExtended = line(
    "01.500000", "C0:FF:EE:00:00:03", -70, "f0ffa55a8c2153be42203241bb99334411223344112233441122",
    R"({"type":5,"subType":3,"devType":258,"groupId":5,"command":"aabb"})");

// The cut record costs the exit status but none of the lines before it. Its offset is the 16-byte
// file header plus the records ahead of it, each with a 24-byte header: 16 + 40 + 69 + 69 + 30 +
// 95 + 83 = 402. The foreign advertisement is heard but not printed without --all.
TEST(Capture, DecodesEveryWholeReportAndNamesTheCutRecord) {
    const std::string path = fixture();
    const Outcome r = run_veltra({"decode", "--btsnoop", path}, {kKeyEnv});
    EXPECT_EQ(r.out, kFirst + kRepeat + kScene + kExtended);
    EXPECT_EQ(r.err, "veltra: " + path +
                         ": record at offset 402: truncated: the record has 10 of its 45 data "
                         "bytes\n");
    EXPECT_EQ(r.status, 1);
}

// The foreign line takes its place in capture order, ahead of the scene frame from the same event.
TEST(Capture, AllShowsTheForeignManufacturerData) {
    const Outcome r = run_veltra({"decode", "--btsnoop", fixture(), "--all"}, {kKeyEnv});
    EXPECT_EQ(r.out, kFirst + kRepeat + kForeign + kScene + kExtended);
}

struct DedupRow {
    const char *ms;
    std::string out;
};

// The window is exclusive: a repeat exactly 100 ms later survives --dedup 100 and is dropped at
// 101, while 0 drops nothing. The scene frame stays even at 60000, so the address alone does not
// make a repeat.
TEST(Capture, DedupDropsARepeatWithinTheWindowOnly) {
    const std::string path = fixture();
    // The repeat comes 100 ms after the first; the scene frame from the same
    // advertiser carries other bytes.
    const DedupRow rows[] = {
        {"0", kFirst + kRepeat + kScene + kExtended},
        {"100", kFirst + kRepeat + kScene + kExtended},
        {"101", kFirst + kScene + kExtended},
        {"60000", kFirst + kScene + kExtended},
    };
    for (const DedupRow &row : rows) {
        const Outcome r = run_veltra({"decode", "--btsnoop", path, "--dedup", row.ms}, {kKeyEnv});
        EXPECT_EQ(r.out, row.out) << "--dedup " << row.ms;
    }
}

// The input has no path, so the message names it in words; the offset is the same as for the file.
TEST(Capture, ReadsStandardInput) {
    const Outcome r = run_veltra({"decode", "--btsnoop", "-"}, {kKeyEnv}, read_file(fixture()));
    EXPECT_EQ(r.out, kFirst + kRepeat + kScene + kExtended);
    EXPECT_NE(r.err.find("standard input: record at offset 402: truncated"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.status, 1);
}

// These captures have no record for a new index, and 1002 puts a packet type byte before each
// packet, so the cut record starts at 362 or 367 instead of 402. That is why the offset is left
// out of the expected text.
TEST(Capture, HciDatalinksGiveTheSameReports) {
    for (const char *datalink : {"1001", "1002"}) {
        const Outcome r = run_veltra({"decode", "--btsnoop", fixture(datalink)}, {kKeyEnv});
        EXPECT_EQ(r.out, kFirst + kRepeat + kScene + kExtended) << datalink;
        EXPECT_NE(r.err.find(": truncated: the record has"), std::string::npos) << r.err;
        EXPECT_EQ(r.status, 1);
    }
}

// Damage written into the fixture at a byte offset.
struct DamageRow {
    const char *name;
    // Offset in the whole file, not in a record.
    std::size_t at;
    // A std::string with an explicit length where the patch holds zero bytes, which would end a C
    // string.
    std::string bytes;
    // What is printed before the damage is met.
    std::string out;
    // A part of the message, without the path in front.
    std::string error;
};

// The included length is the second word of a record header, so 56 + 4 = 60 and 125 + 4 = 129 are
// patched to 80, above the 45 bytes of the original. Byte 81 is the event's parameter length,
// after the 3e at 80. With the second record damaged, the first has already been printed.
TEST(Capture, CorruptFilesStopAtTheFirstDamagedRecord) {
    const std::string whole = read_file(fixture());
    // The first advertising record starts at 56: 24 header bytes, then the
    // event 3e 2b 02 01, event type, address type, address, data length (92).
    const DamageRow rows[] = {
        {"not a capture", 0, "btsnoop!", "", "offset 0: not a btsnoop capture"},
        {"version 2", 8, std::string("\0\0\0\2", 4), "", "offset 0: btsnoop version 2; expected 1"},
        {"other datalink", 12, std::string("\0\0\x07\xd2", 4), "",
         "offset 0: datalink 2002; expected 2001 (Linux monitor), 1001 (H1) or 1002 (H4)"},
        {"included above original", 60, std::string("\0\0\0\x50", 4), "",
         "record at offset 56: corrupt: included length 80 with original length 45"},
        {"report longer than its event", 92, "\x40", "",
         "record at offset 56: corrupt: advertising report 1 runs past the event"},
        {"event longer than its record", 81, "\x7f", "",
         "record at offset 56: corrupt: HCI event parameters run past the record"},
        {"second record damaged", 129, std::string("\0\0\0\x50", 4), kFirst,
         "record at offset 125: corrupt: included length 80"},
    };
    // Each row damages a new copy, and a patch replaces as many bytes as it brings, so the offsets
    // behind it do not move.
    for (const DamageRow &row : rows) {
        std::string damaged = whole;
        damaged.replace(row.at, row.bytes.size(), row.bytes);
        const std::string path = write_file("veltra_damaged.btsnoop", damaged);
        const Outcome r = run_veltra({"decode", "--btsnoop", path}, {kKeyEnv});
        EXPECT_EQ(r.out, row.out) << row.name;
        EXPECT_NE(r.err.find(row.error), std::string::npos) << row.name << ": " << r.err;
        EXPECT_EQ(r.status, 1) << row.name;
    }
    const Outcome missing = run_veltra({"decode", "--btsnoop", "/nonexistent/capture"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open /nonexistent/capture"), std::string::npos);
}

// One advertising record: device control from C0:FF:EE:00:00:01, at a
// btsnoop time given in hex.
const std::string kHeader = "6274736e6f6f700000000001000007d1";
// Two digits for the low eight bits; anything above 255 would lose its upper part.
std::string hex_byte(std::size_t n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return {kDigits[n >> 4 & 0xF], kDigits[n & 0xF]};
}

// An advertising report record from C0:FF:EE:00:00:01 (a random address)
// carrying ad (hex), heard at rssi (hex; c4 is -60 dBm).
std::string record_of(const std::string &time_hex, const std::string &ad,
                      const std::string &rssi = "c4") {
    // Subevent 2 with one report, then event type 0, address type 1 and the address with its low
    // byte first. Sizes are halved because the text has two digits per byte: a 31-byte
    // advertisement makes 43 bytes of parameters, 2b, and an event of 45, 2d.
    const std::string params = "0201"
                               "0001010000eeffc0" +
                               hex_byte(ad.size() / 2) + ad + rssi;
    const std::string event = "3e" + hex_byte(params.size() / 2) + params;
    // Only the last byte of the length is filled in, so the event must stay within 255 bytes,
    // which leaves 241 for the advertisement.
    const std::string length = "000000" + hex_byte(event.size() / 2);
    // Original and included length are equal, so the record is whole. Then come the monitor opcode
    // 3 for an event, no drops, and the time.
    return length + length + "00000003" + "00000000" + time_hex + event;
}

// Address and bytes are the same each time, so two of these records differ in their time alone and
// count as repeats for --dedup.
std::string record_at(const std::string &time_hex) {
    return record_of(time_hex, "02011afffff0ff6db64368931dde128bbdbb09168d2ade42e7e5775b8b420c");
}

// Built from a range, so zero bytes are kept.
std::string bytes_of(const std::string &text) {
    const veltra::test::Bytes bytes = veltra::test::hex(text);
    return std::string(bytes.begin(), bytes.end());
}

// rssi is text so that a caller can ask for null without quotes.
std::string time_line(const std::string &time, const std::string &rssi = "-60") {
    return "{\"time\":\"" + time +
           "\",\"addr\":\"C0:FF:EE:00:00:01\",\"addr_type\":\"random\",\"rssi\":" + rssi +
           ",\"data\":\"" + kDeviceControlData + "\",\"report\":" + kDeviceControl + "}\n";
}

// 127 is what a controller gives for an RSSI it does not know: no number.
TEST(Capture, AnUnknownRssiIsNull) {
    const std::string ad = "02011afffff0ff6db64368931dde128bbdbb09168d2ade42e7e5775b8b420c";
    // 7f is 127 and must turn into null, while its neighbour 80 is -128 and remains a number. Both
    // records have the same time, and without --dedup both are printed.
    const std::string path = write_file("veltra_rssi.btsnoop",
                                        bytes_of(kHeader + record_of("00e2f5164908b000", ad, "7f") +
                                                 record_of("00e2f5164908b000", ad, "80")));
    const Outcome r = run_veltra({"decode", "--btsnoop", path}, {kKeyEnv});
    EXPECT_EQ(r.out, time_line("2024-05-01T12:00:00.000000Z", "null") +
                         time_line("2024-05-01T12:00:00.000000Z", "-128"));
    EXPECT_EQ(r.status, 0) << r.err;
}

// explain reads a capture as decode does: one explanation per report heard,
// led by who was heard when.
TEST(Capture, ExplainTakesEachReportApart) {
    const std::string path = fixture();
    // With --all, because explain also covers the foreign advertisement; without it the line
    // counts would differ by one. The cut record makes both runs end with the same failing status.
    const Outcome decoded = run_veltra({"decode", "--btsnoop", path, "--all"}, {kKeyEnv});
    const Outcome explained =
        run_veltra({"explain", "--btsnoop", path, "--format", "json"}, {kKeyEnv});
    EXPECT_EQ(explained.status, decoded.status) << explained.err;
    EXPECT_EQ(std::count(explained.out.begin(), explained.out.end(), '\n'),
              std::count(decoded.out.begin(), decoded.out.end(), '\n'))
        << explained.out;
    EXPECT_NE(explained.out.find(R"x("name":"advertiser","value":"C0:FF:EE:00:00:01 (public)")x"),
              std::string::npos)
        << explained.out;
    EXPECT_NE(explained.out.find(kDeviceControl), std::string::npos) << explained.out;
}

// A printer keeps its options, whatever they were made from (query and
// provision make them in place: a reference to that temporary dangled).
TEST(Capture, APrinterMadeFromTemporaryOptionsKeepsThem) {
    // The options are a temporary that is gone once the constructor returns, so print works only
    // if the printer holds its own copy.
    std::vector<std::string> lines;
    veltra::tool::ReportPrinter printer(
        {.path = {}, .dedup_ms = 0, .all = true, .any_company = false},
        [&lines](const std::string &, const std::string &line) { lines.push_back(line); });
    // Length 10: the type byte, two company bytes and seven of data.
    const veltra::test::Bytes ad = veltra::test::hex("0aff590001020304050607");
    veltra::hci::Report report;
    // Low byte first, as on the air: this is C0:FF:EE:00:00:01.
    report.addr = {1, 0, 0, 0xEE, 0xFF, 0xC0};
    report.rssi = -60;
    // The report only points at the bytes, so ad has to live until print is done.
    report.data = ad.data();
    report.data_len = ad.size();
    printer.print(report, 0x00e2f5164908b000ULL);
    // Ends the test when nothing was printed, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1U); // all: the foreign data's line, report null
    EXPECT_NE(lines[0].find(R"("report":null)"), std::string::npos) << lines[0];
}

struct TimeRow {
    const char *name;
    const char *time_hex;
    const char *shown;
};

// The limits are tried to the microsecond: 62168256000000000 is the first instant of 1970 and one
// less is no date, and the same holds at the end of 9999. The time is unsigned, so a set top bit
// shows as a large number, not a negative one. With one record --dedup has nothing to drop, but
// such times still have to pass through it, and the exit status stays 0.
TEST(Capture, TimesOutsideTheCalendarSaySoAndTheReportIsStillPrinted) {
    const TimeRow rows[] = {
        {"top bit set", "8000000000000000", "not a date (btsnoop time 9223372036854775808)"},
        {"all ones", "ffffffffffffffff", "not a date (btsnoop time 18446744073709551615)"},
        {"zero", "0000000000000000", "not a date (btsnoop time 0)"},
        {"before 1970", "00dcddb30f2f7fff", "not a date (btsnoop time 62168255999999999)"},
        {"1970", "00dcddb30f2f8000", "1970-01-01T00:00:00.000000Z"},
        {"end of 9999", "046121bfdba2dfff", "9999-12-31T23:59:59.999999Z"},
        {"year 10000", "046121bfdba2e000", "not a date (btsnoop time 315570556800000000)"},
        {"2024", "00e2f5164908b000", "2024-05-01T12:00:00.000000Z"},
    };
    for (const TimeRow &row : rows) {
        const std::string path =
            write_file("veltra_time.btsnoop", bytes_of(kHeader + record_at(row.time_hex)));
        const Outcome r = run_veltra({"decode", "--btsnoop", path, "--dedup", "1000"}, {kKeyEnv});
        EXPECT_EQ(r.out, time_line(row.shown)) << row.name;
        EXPECT_EQ(r.status, 0) << row.name << ": " << r.err;
    }
}

struct ClockRow {
    const char *name;
    const char *first;
    const char *second;
    // False when the second record counts as a repeat of the first.
    bool second_shown;
};

// The distance is the larger time minus the smaller, whichever came first. A signed difference
// would go wrong across the sign bit, where the two are 2 microseconds apart. A wrapping one would
// make the step from the highest time to zero a distance of 1 and drop a report that has to be
// shown.
TEST(Capture, DedupMeasuresTheDistanceEitherWay) {
    // A 60 s window; the same advertisement twice.
    const ClockRow rows[] = {
        {"1000 s back", "00e2f5164908b000", "00e2f5160d6de600", true},
        {"30 s back", "00e2f5164908b000", "00e2f516473eec80", false},
        {"30 s on", "00e2f5164908b000", "00e2f5164ad27380", false},
        {"61 s on", "00e2f5164908b000", "00e2f5164cab7940", true},
        {"across the sign bit", "7fffffffffffffff", "8000000000000001", false},
        {"from the end of time to zero", "ffffffffffffffff", "0000000000000000", true},
    };
    for (const ClockRow &row : rows) {
        const std::string path =
            write_file("veltra_clock.btsnoop",
                       bytes_of(kHeader + record_at(row.first) + record_at(row.second)));
        const Outcome r = run_veltra({"decode", "--btsnoop", path, "--dedup", "60000"}, {kKeyEnv});
        const auto lines = std::count(r.out.begin(), r.out.end(), '\n');
        EXPECT_EQ(lines, row.second_shown ? 2 : 1) << row.name << ": " << r.out;
        EXPECT_EQ(r.status, 0) << row.name << ": " << r.err;
    }
}

TEST(Capture, OnlyThisProtocolsCompanyUnlessAnyCompany) {
    // A gateway status decodes whatever company stands in front of it.
    const std::string gateway = "ac3412112233445566010000000000000000000000000000000000";
    // The company bytes are 4c 00 instead of f0 ff, so the structure is passed over by default,
    // although its payload would decode.
    const std::string path =
        write_file("veltra_company.btsnoop",
                   bytes_of(kHeader + record_of("00e2f5164908b000", "1eff4c00" + gateway)));
    const Outcome skipped = run_veltra({"decode", "--btsnoop", path}, {kKeyEnv});
    EXPECT_EQ(skipped.out, "");
    const Outcome any = run_veltra({"decode", "--btsnoop", path, "--any-company"}, {kKeyEnv});
    // The foreign company stays in front of the data, so the output tells whose structure it was.
    EXPECT_NE(any.out.find(R"("data":"4c00ac34)"), std::string::npos) << any.out;
    EXPECT_NE(any.out.find(R"("report":{"type":7,"state":1)"), std::string::npos) << any.out;
}

// A directory can be opened for reading on Linux and fails only at the first read. That must come
// out as the system's error, not as a file too short to be a capture.
TEST(Capture, ReadErrorsAreNoFormatProblem) {
    const Outcome r = run_veltra({"decode", "--btsnoop", scratch_dir()}, {kKeyEnv});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": offset 0: cannot read: Is a directory"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not a btsnoop capture"), std::string::npos) << r.err;
}

// btmon, a reader we did not write, takes the fixture for a real capture.
std::string find_btmon() {
    // Fixed directories, searched in order, whatever PATH says; the first executable found is
    // used, and an empty string means there is none.
    for (const char *dir : {"/usr/bin", "/bin", "/usr/sbin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/btmon";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// Steps on by one character after a match, so overlapping matches would count too.
std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(Capture, BtmonReadsTheFixtureAndShowsItsReports) {
    const std::string btmon = find_btmon();
    // A missing btmon fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_FALSE(btmon.empty()) << "btmon not found: install Debian's bluez (scripts/setup)";
    for (const char *datalink : {"2001", "1001", "1002"}) {
        const Outcome r = run(btmon, {"-r", fixture(datalink), "-T"});
        SCOPED_TRACE(datalink);
        EXPECT_EQ(r.status, 0) << r.err;
        // Four whole advertising reports and the cut one that btmon shows anyway.
        EXPECT_GE(count(r.out, "LE Advertising Report (0x02)"), 3U) << r.out;
        // Three whole events carry the plain reports, one of them with two; the extended report
        // has a heading of its own and comes once.
        EXPECT_EQ(count(r.out, "LE Extended Advertising Report (0x0d)"), 1U) << r.out;
        EXPECT_NE(r.out.find("Num reports: 2"), std::string::npos);
        EXPECT_NE(r.out.find("Address: C0:FF:EE:00:00:01"), std::string::npos);
        EXPECT_NE(r.out.find("Address: 5C:F3:70:00:00:02"), std::string::npos);
        EXPECT_NE(r.out.find("Address: C0:FF:EE:00:00:03"), std::string::npos);
        EXPECT_NE(r.out.find("Name (complete): Thermo"), std::string::npos);
        EXPECT_NE(r.out.find("RSSI: -70 dBm"), std::string::npos);
        // The fixture's start plus 1500 ms, the time of the extended report.
        EXPECT_NE(r.out.find("2024-05-01 12:00:01.500000"), std::string::npos);
        // The raw advertisement from its ff length byte on, then type, company and the start of
        // the frame.
        EXPECT_NE(r.out.find("ff ff f0 ff 6d b6 43 68"), std::string::npos);
    }
}

} // namespace
