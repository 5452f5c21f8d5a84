// Query and provisioning end to end on the emulated air: the tool against
// factory-fresh and configured emulated devices (fresh_device.hpp).
#include "air.hpp"
#include "fresh_device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace veltra::radio_test {
namespace {

const std::string kKeyText = "11223344";
constexpr DeviceKey kKey = {0x11, 0x22, 0x33, 0x44};
const milliseconds kPatience = patience();

[[maybe_unused]] testing::Environment *const kPrivateTmp =
    testing::AddGlobalTestEnvironment(new PrivateTmp);

using Air = AirTest;

FreshDevice::Identity identity(std::uint8_t last) {
    return {.did = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, last}, .key = {0x90, 0x91, 0x92, last}};
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// Runs the tool to its end, at most the patience and its own wait.
struct Finished {
    int status;
    std::string out;
    std::string err;
};
Finished run_tool(const std::vector<std::string> &args, milliseconds own_wait) {
    ToolProcess tool(args);
    const int status = tool.wait(own_wait + kPatience);
    return {status, tool.out(), tool.err()};
}

TEST_F(Air, QueryPrintsTheAnswerOfTheDeviceAndTimesOutOnASilentAddress) {
    const FreshDevice device(hci(1), identity(0x01), 0x0134, kKey);
    ASSERT_EQ(device.problem(), "");
    struct Row {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string out; // in the only line, or empty for none
        std::string err;
    };
    const Row rows[] = {
        {"status",
         {"--what", "status"},
         0,
         R"("report":{"type":3,"subType":0,"addr":308,"command":"0164"})",
         ""},
        {"timers",
         {"0x134", "--what", "timers"},
         0,
         R"("report":{"type":3,"subType":10,"addr":308,"onoff":1,"out_bri":100,"timers":[)",
         ""},
        {"silent address", {"0x135", "--timeout", "1500"}, 1, "", "no answer from 0x0135"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args{"query", "--hci", hci(0), "--key", kKeyText};
        if (row.args.empty() || row.args[0].rfind("0x", 0) != 0) args.push_back("0x134");
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Finished run = run_tool(args, milliseconds(3000));
        EXPECT_EQ(run.status, row.status) << run.err;
        const std::vector<std::string> lines = lines_of(run.out);
        if (row.out.empty()) {
            EXPECT_TRUE(lines.empty()) << run.out;
        } else {
            ASSERT_EQ(lines.size(), 1U) << run.out << run.err;
            EXPECT_NE(lines[0].find(row.out), std::string::npos) << lines[0];
        }
        EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(kKeyText), std::string::npos) << "the key was printed";
    }
}

} // namespace
} // namespace veltra::radio_test
