// What a run of the tool takes from and gives to the process around it:
// closed descriptors, pipes read and written line by line, read and write
// errors with the system's reason, and a sequence start of its own.
#include "support/hex.hpp"
#include "support/run_tool.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace veltra::tool_test;

namespace {

const std::string kKeyEnv = veltra::test::kTestKeyEnv;
// Device control to 0x0123, scrambled with the key above.
const std::string kData = "f0ff6db64368931dde128bbdbb09168d2ade42e7e5775b8b420c";
const std::string kReport = R"({"type":5,"subType":2,"addr":291,"command":"0102"})";

// The script runs with $0 the tool, $1 the data above and $2 a scratch folder.
Outcome shell(const std::string &script, const std::string &input = {}) {
    return run("/bin/bash", {"-c", script, tool_path(), kData, scratch_dir()}, {kKeyEnv}, input);
}

std::string bytes_of(const std::string &text) {
    const veltra::test::Bytes bytes = veltra::test::hex(text);
    return std::string(bytes.begin(), bytes.end());
}

const std::string kCaptureHeader = bytes_of("6274736e6f6f700000000001000007d1");
const std::string kRecord = bytes_of("0000002d0000002d0000000300000000"
                                     "00e2f5164908b000"
                                     "3e2b02010001010000eeffc01f02011afffff0ff" +
                                     kData.substr(4) + "c4");

struct ScriptRow {
    const char *name;
    const char *script;
    int status;
    std::string out;
    const char *err; // a part of standard error; "" for nothing at all
};

TEST(Descriptors, ClosedOnesAreOpenedOnDevNullSoNothingLandsOnTheWrongStream) {
    const ScriptRow rows[] = {
        {"standard error closed, a bad line", R"(printf '%s\nzz\n' "$1" | "$0" decode 2>&-)", 1,
         kReport + "\n", ""},
        {"standard error closed, a missing capture", R"(exec "$0" decode --btsnoop "$2/none" 2>&-)",
         1, "", ""},
        {"standard input closed", R"(exec "$0" decode <&-)", 1, "",
         "veltra: standard input is closed"},
        {"standard input closed, capture from it", R"(exec "$0" decode --btsnoop - <&-)", 1, "",
         "veltra: standard input is closed"},
        {"standard output closed", R"(exec "$0" decode "$1" >&-)", 0, "", ""},
    };
    for (const ScriptRow &row : rows) {
        const Outcome r = shell(row.script);
        EXPECT_EQ(r.status, row.status) << row.name << ": " << r.err;
        EXPECT_EQ(r.out, row.out) << row.name;
        if (*row.err == '\0') {
            EXPECT_EQ(r.err, "") << row.name;
        } else {
            EXPECT_NE(r.err.find(row.err), std::string::npos) << row.name << ": " << r.err;
        }
    }
}

TEST(Errors, AReadErrorIsNoEndOfInput) {
    const Outcome r = shell(R"(exec "$0" decode < "$2")");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veltra: cannot read the input: Is a directory\n");
}

TEST(Errors, EverySubcommandFailsOnAFullDevice) {
    const char *scripts[] = {
        R"(exec "$0" list > /dev/full)",
        R"(exec "$0" --help > /dev/full)",
        R"(exec "$0" decode --help > /dev/full)",
        R"(exec "$0" --version > /dev/full)",
        R"(exec "$0" encode device_control --addr 1 > /dev/full)",
        R"(exec "$0" decode "$1" > /dev/full)",
        R"(printf '%s\n' "$1" | "$0" decode > /dev/full)",
    };
    for (const char *script : scripts) {
        const Outcome r = shell(script);
        EXPECT_EQ(r.status, 1) << script;
        EXPECT_EQ(r.err, "veltra: cannot write the output: No space left on device\n") << script;
    }
}

TEST(Errors, AReaderThatHasGoneEndsDecodingEvenWithSigpipeIgnored) {
    // Endless input: only the write error can end the run; the timeout only
    // keeps a broken tool from hanging the suite.
    const Outcome r = shell(R"(trap '' PIPE
yes "$1" | timeout 60 "$0" decode | head -n 1
echo "tool ${PIPESTATUS[1]}" >&2)");
    EXPECT_EQ(r.out, kReport + "\n");
    EXPECT_NE(r.err.find("veltra: cannot write the output: Broken pipe\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("tool 1\n"), std::string::npos) << r.err;
}

TEST(Pipes, EachReportLeavesBeforeTheToolWaitsForMoreInput) {
    EXPECT_EQ(run_veltra_fed({"decode", "--all"}, {kKeyEnv},
                             {kData + "\n", "f0ff00\n", kData + "\n"}, false),
              kReport + "\nnull\n" + kReport + "\n");
    const std::string shown = run_veltra_fed({"decode", "--btsnoop", "-"}, {kKeyEnv},
                                             {kCaptureHeader + kRecord, kRecord}, false);
    const std::string line = R"({"time":"2024-05-01T12:00:00.000000Z","addr":"C0:FF:EE:00:00:01",)"
                             R"("addr_type":"random","rssi":-60,"data":")" +
                             kData + R"(","report":)" + kReport + "}\n";
    EXPECT_EQ(shown, line + line);
}

TEST(Sequence, EachRunStartsItsOwnSequenceNumber) {
    // The library's first sequence number comes from rand(): unseeded, every
    // run would send the same one. Four runs alike by chance: (1/254)^3.
    std::set<std::string> frames;
    for (int i = 0; i < 4; ++i) {
        const Outcome r = run(tool_path(), {"encode", "device_control", "--addr", "1", "--format",
                                            "hex", "--carrier", "body", "--plain"});
        ASSERT_EQ(r.status, 0) << r.err;
        frames.insert(r.out);
    }
    EXPECT_GE(frames.size(), 2U);
}

} // namespace
