// Query and provisioning end to end on the emulated air: the tool against
// factory-fresh and configured emulated devices (fresh_device.hpp).
#include "support/air.hpp"
#include "support/fresh_device.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace veltra::radio_test {
namespace {

using veltra::test::kTestKey;
using veltra::test::kTestKeyText;
// Added on top of the time a command takes by design, see run_tool, so a slow machine does not
// fail a test whose timing is otherwise right.
const milliseconds kPatience = patience();

[[maybe_unused]] testing::Environment *const kPrivateTmp =
    testing::AddGlobalTestEnvironment(new PrivateTmp);

using Air = AirTest;

// The one argument ends the identifier and is also the fourth byte of the key, so devices made
// with different values differ in both. identity(0x0A) has the identifier d1d2d3d4d50a.
FreshDevice::Identity identity(std::uint8_t last) {
    return {.did = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, last}, .key = {0x90, 0x91, 0x92, last}};
}

// Runs the tool to its end, at most the patience and its own wait.
struct Finished {
    // The exit status as the tests compare it: 0 for success, 1 when a device did not answer or
    // confirm.
    int status;
    std::string out;
    std::string err;
};
// own_wait is the time the tool is asked to spend, such as its --timeout; kPatience is the margin
// over it. The output is collected after the wait, so it is complete when the tool ended in time.
Finished run_tool(const std::vector<std::string> &args, milliseconds own_wait) {
    ToolProcess tool(args);
    const int status = tool.wait(own_wait + kPatience);
    return {status, tool.out(), tool.err()};
}

TEST_F(Air, QueryPrintsTheAnswerOfTheDeviceAndTimesOutOnASilentAddress) {
    // Starts out configured, at 0x0134 and with the network key, so the query needs no
    // provisioning first. 308 in the expected reports is that address in decimal.
    const FreshDevice device(hci(1), identity(0x01), 0x0134, kTestKey);
    ASSERT_EQ(device.problem(), "");
    struct Row {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string out; // in the only line, or empty for none
        // Must appear in the error output. An empty string is found in any text, so the rows that
        // leave it empty make no demand here.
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
        std::vector<std::string> args{"query", "--hci", hci(0), "--key", kTestKeyText};
        // A row that begins with an address brings its own target; the others get 0x134. The
        // "status" row begins with --what and so becomes: query, the options, 0x134, --what
        // status.
        if (row.args.empty() || row.args[0].rfind("0x", 0) != 0) args.push_back("0x134");
        args.insert(args.end(), row.args.begin(), row.args.end());
        // 3000 ms covers the longest timeout a row sets, the 1500 ms of the silent address, with
        // as much again to spare.
        const Finished run = run_tool(args, milliseconds(3000));
        EXPECT_EQ(run.status, row.status) << run.err;
        const std::vector<std::string> lines = lines_of(run.out);
        if (row.out.empty()) {
            EXPECT_TRUE(lines.empty()) << run.out;
        } else {
            // Fatal, because lines[0] is read next and would not exist if nothing had been
            // printed.
            ASSERT_EQ(lines.size(), 1U) << run.out << run.err;
            EXPECT_NE(lines[0].find(row.out), std::string::npos) << lines[0];
        }
        EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(kTestKeyText), std::string::npos) << "the key was printed";
    }
}

// The identifier in the form the tool prints and accepts: 6 bytes as 12 hex digits.
std::string did_of(const FreshDevice::Identity &id) {
    return hex(Bytes(id.did.begin(), id.did.end()));
}

// Puts the adapter and the key straight after the subcommand: provision --all becomes provision
// --hci hci0 --key KEY --all. args must hold at least the subcommand, since the insertion point is
// one past the beginning.
std::vector<std::string> tool_args(const std::string &hci, std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--hci", hci, "--key", kTestKeyText});
    return args;
}

// Neither the network key nor a device's own key appears in what the tool says.
void expect_no_key(const Finished &run, const std::vector<FreshDevice::Identity> &devices) {
    // Both streams are joined, so a key shown in an error message counts as much as one in the
    // output.
    const std::string said = run.out + run.err;
    EXPECT_EQ(said.find(kTestKeyText), std::string::npos) << said;
    for (const FreshDevice::Identity &id : devices)
        EXPECT_EQ(said.find(hex(Bytes(id.key.begin(), id.key.end()))), std::string::npos) << said;
}

// One device is taken through its whole life: listed, configured, moved and given a room. The
// second is there to show that the steps aimed at the first leave it alone.
TEST_F(Air, ProvisionListsEachDeviceOnceThenConfiguresOneThatAnswersAtItsAddress) {
    const FreshDevice::Identity a = identity(0x0A);
    const FreshDevice::Identity b = identity(0x0B);
    FreshDevice first(hci(1), a);
    FreshDevice second(hci(2), b);
    ASSERT_EQ(first.problem(), "");
    ASSERT_EQ(second.problem(), "");

    const Finished listed =
        run_tool(tool_args(hci(0), {"provision", "--timeout", "2500"}), milliseconds(2500));
    EXPECT_EQ(listed.status, 0) << listed.err;
    // A multiset and not a set, because a device listed twice must fail the comparison; a set
    // would fold the two into one.
    std::multiset<std::string> dids;
    for (const std::string &line : lines_of(listed.out)) {
        // The marker "did":" is 7 characters long, so the 12 digits of the identifier begin at at
        // + 7.
        const std::size_t at = line.find("\"did\":\"");
        ASSERT_NE(at, std::string::npos) << line;
        dids.insert(line.substr(at + 7, 12));
        EXPECT_NE(line.find("\"protocol\":2,\"dev_type\":258,\"rssi\":"), std::string::npos)
            << line;
    }
    EXPECT_EQ(dids, (std::multiset<std::string>{did_of(a), did_of(b)})) << listed.out;
    expect_no_key(listed, {a, b});

    // 9000 ms is the 5 s timeout with 4 s left for the configuring and its confirmation.
    const Finished configured = run_tool(
        tool_args(hci(0), {"provision", "--did", did_of(a), "--addr", "0x0101", "--timeout", "5s"}),
        milliseconds(9000));
    EXPECT_EQ(configured.status, 0) << configured.err;
    // The whole output is compared, newline included, so an extra line or field fails. 257 is
    // 0x0101, the address asked for.
    EXPECT_EQ(configured.out, R"({"did":")" + did_of(a) +
                                  R"(","addr":257,"confirmed":true,"answer":{"type":3,)"
                                  R"("subType":0,"addr":257,"command":"0164"}})"
                                  "\n");
    // The device's own state is read, so the test does not rest on the tool's word that it was
    // configured.
    EXPECT_EQ(first.address(), std::optional<std::uint16_t>(0x0101));
    EXPECT_EQ(first.network_key(), std::optional<DeviceKey>(kTestKey));
    EXPECT_EQ(second.address(), std::nullopt) << "only the device named was configured";
    expect_no_key(configured, {a, b});

    // Moved and given a room, the device confirms each change by answering.
    const Finished moved =
        run_tool(tool_args(hci(0), {"readdress", "--did", did_of(a), "--addr", "0x0102"}),
                 milliseconds(4000));
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_NE(moved.out.find(R"("addr":258,"confirmed":true)"), std::string::npos) << moved.out;
    EXPECT_EQ(first.address(), std::optional<std::uint16_t>(0x0102));
    // Reaches the device by its new address, 0x0102, so this step succeeds only if the move before
    // it took effect.
    const Finished roomed =
        run_tool(tool_args(hci(0), {"set-room", "0x102", "--room", "7"}), milliseconds(4000));
    EXPECT_EQ(roomed.status, 0) << roomed.err;
    EXPECT_EQ(first.room(), std::optional<std::uint8_t>(7));
}

TEST_F(Air, ProvisionAllGivesDistinctFreeAddressesNeverOneInUse) {
    const FreshDevice::Identity a = identity(0x1A);
    const FreshDevice::Identity b = identity(0x1B);
    // Sits on 0x0101, the first address of the range below, which a tool that did not look for
    // addresses in use would hand out first.
    const FreshDevice in_use(hci(1), identity(0x1C), 0x0101, kTestKey);
    FreshDevice first(hci(2), a);
    FreshDevice second(hci(3), b);
    ASSERT_EQ(in_use.problem(), "");
    ASSERT_EQ(first.problem(), "");
    ASSERT_EQ(second.problem(), "");

    // The wait comes to 1500 + 2500 + 2 * 4000 = 12000 ms: 2500 is the --timeout given, and the
    // last term allows 4000 ms for each of the two new devices.
    const Finished run = run_tool(tool_args(hci(0), {"provision", "--all", "--addr-range",
                                                     "0x0101-0x0110", "--timeout", "2500"}),
                                  milliseconds(1500 + 2500 + 2 * 4000));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    EXPECT_EQ(lines.size(), 2U) << run.out;
    for (const std::string &line : lines)
        EXPECT_NE(line.find("\"confirmed\":true"), std::string::npos) << line;
    // Fatal, since the next line dereferences both optionals and may not do so while one is empty.
    ASSERT_TRUE(first.address() && second.address());
    // Which device gets which address is left open, so the two are compared as a set. Had both
    // been given the same address, the set would have one element and the check below would fail.
    const std::set<std::uint16_t> given{*first.address(), *second.address()};
    EXPECT_EQ(given, (std::set<std::uint16_t>{0x0102, 0x0103}));
    expect_no_key(run, {a, b});
}

// Three devices that go wrong in different ways: one takes its configuration but does not answer,
// one uses a foreign key and one sends malformed requests. The first still has to be listed, the
// other two not.
TEST_F(Air, ProvisionIgnoresBadRequestsWithAReasonAndSaysWhenNoAnswerConfirms) {
    const FreshDevice::Identity mute = identity(0x2A);
    const FreshDevice::Identity foreign = identity(0x2B);
    const FreshDevice::Identity broken = identity(0x2C);
    FreshDevice silent(hci(1), mute, FreshDevice::Behaviour::mute);
    const FreshDevice stranger(hci(2), foreign, FreshDevice::Behaviour::foreign_key);
    const FreshDevice damaged(hci(3), broken, FreshDevice::Behaviour::malformed);
    ASSERT_EQ(silent.problem(), "");

    // -v is passed because the test reads the messages about ignored requests, which are counted
    // below.
    const Finished listed =
        run_tool(tool_args(hci(0), {"provision", "-v", "--timeout", "2500"}), milliseconds(2500));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(lines_of(listed.out).size(), 1U) << listed.out;
    EXPECT_NE(listed.out.find(did_of(mute)), std::string::npos) << listed.out;
    // Two messages are expected, matching the foreign and the malformed request, and the reason
    // given for both is the checksum. A request reported over and over would raise the count and
    // fail.
    std::size_t ignored = 0;
    for (const std::string &line : lines_of(listed.err)) {
        if (line.find("ignored from") == std::string::npos) continue;
        ++ignored;
        EXPECT_NE(line.find("checksum"), std::string::npos) << line;
    }
    EXPECT_EQ(ignored, 2U) << listed.err;
    expect_no_key(listed, {mute, foreign, broken});

    // A short --confirm-timeout, since the answer will not come and the test has to sit the time
    // out.
    const Finished unconfirmed =
        run_tool(tool_args(hci(0), {"provision", "--did", did_of(mute), "--addr", "0x0120",
                                    "--confirm-timeout", "1500"}),
                 milliseconds(5000));
    EXPECT_EQ(unconfirmed.status, 1) << unconfirmed.err;
    EXPECT_NE(unconfirmed.out.find(R"("confirmed":false,"answer":null)"), std::string::npos)
        << unconfirmed.out;
    EXPECT_NE(unconfirmed.err.find(did_of(mute) + " not confirmed"), std::string::npos)
        << unconfirmed.err;
    // Status 1 and "confirmed":false mean that no answer was heard, not that nothing was changed:
    // the device did store 0x0120.
    EXPECT_EQ(silent.address(), std::optional<std::uint16_t>(0x0120)) << "it took the address";
}

} // namespace
} // namespace veltra::radio_test
