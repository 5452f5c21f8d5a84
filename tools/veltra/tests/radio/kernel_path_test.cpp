// The kernel's own Bluetooth: the shared mode beside a running bluetoothd,
// which must go on serving, and what the tool says when an adapter is
// absent, held, blocked or powered. Needs kernel adapters (VELTRA_AIR=kernel,
// as scripts/test-vm runs it); skipped elsewhere.
#include "kernel_bluetooth.hpp"
#include "support/air.hpp"
#include "support/broker.hpp"
#include "support/mqtt_client.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace veltra::radio_test {
namespace {

using veltra::test::kTestKey;
using veltra::test::kTestKeyText;
// Longest time one wait may take. It is filled in during static initialisation, before main runs,
// and serves as the bound for child processes, management commands and radio events alike.
const milliseconds kPatience = patience();
// The start of the report expected once the test device answers. 308 is 0x0134 in decimal, the
// address the sends in this file use. The text stops after the address, so fields that follow it
// may vary.
const std::string kAnswer = R"("report":{"type":3,"subType":10,"addr":308)";

// The pointer exists for its initialiser, which registers the environment before main and so
// before the tests run. googletest takes ownership of the object; deleting it here would free it
// twice.
[[maybe_unused]] testing::Environment *const kPrivateTmp =
    testing::AddGlobalTestEnvironment(new PrivateTmp);

// Skips the three letters of "hci" and reads the number: "hci2" gives 2. atoi stops at the first
// character that is no digit, so "hci2:shared" gives 2 as well. The name must have at least three
// characters.
unsigned short index_of(const std::string &hci) {
    return static_cast<unsigned short>(std::atoi(hci.c_str() + 3));
}

// The advertisement monitors the kernel holds for adapter hci, or -1.
int monitors(const std::string &hci) {
    // The control channel is bound to no single adapter, hence kDevNone; the adapter is named in
    // the command itself through index_of.
    const int control =
        hci::kernel::open_channel(hci::kernel::Channel::control, hci::kernel::kDevNone);
    if (control < 0) return -1;
    constexpr std::uint16_t kReadAdvMonitorFeatures = 0x0051;
    hci::kernel::MgmtReply reply;
    const hci::Status s = hci::kernel::mgmt_command(control, index_of(hci), kReadAdvMonitorFeatures,
                                                    {}, kPatience, reply);
    // Closed before the reply is looked at, so that the failure return below does not leak the
    // descriptor.
    close(control);
    // supported 4, enabled 4, max handles 2, max patterns 1, count 2, handles
    if (!s || reply.status != 0 || reply.params.size() < 13) return -1;
    // The fields before the count take 4 + 4 + 2 + 1 = 11 bytes, so the count lies in bytes 11 and
    // 12, low byte first, and a reply needs 13 bytes to hold it. Bytes 02 00 give 2.
    return reply.params[11] | reply.params[12] << 8;
}

bool powered(const std::string &hci) {
    // Settings that cannot be read count as 0, so an adapter that is absent or does not reply is
    // taken as not powered. The wait in SetUp relies on this to keep polling.
    return hci::kernel::current_settings(index_of(hci)).value_or(0) & hci::kernel::kSettingPowered;
}

// A kernel air with bluetoothd running beside it, every adapter powered on
// by bluetoothd as it does at start.
class SharedAir : public AirTest {
  protected:
    // GTEST_SKIP and a fatal failure return from the function they stand in and do not throw. The
    // state left by the base SetUp is therefore checked before going on; otherwise bluetoothd
    // would be started on an air that was never made.
    void SetUp() override {
        if (air_kind() != AirKind::kernel)
            GTEST_SKIP() << "needs kernel adapters (scripts/test-vm)";
        AirTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        bluetoothd_ = std::make_unique<Bluetoothd>();
        for (int party = 0; party < Btvirt::kParties; ++party) {
            const std::string name = hci(party);
            // bluetoothd powers the adapters in its own time after it starts. The poll allows 200
            // rounds of 50 ms, about 10 s for one adapter, and ends as soon as the power is on.
            for (int i = 0; i < 200 && !powered(name); ++i)
                std::this_thread::sleep_for(milliseconds(50));
            // A fatal failure here keeps the test body from running, and the daemon's log goes
            // into the message because the cause is most likely there.
            ASSERT_TRUE(powered(name)) << name << " not powered by bluetoothd:\n"
                                       << bluetoothd_->log();
        }
    }

    // The suffix asks the tool for shared mode: with hci(1) being "hci1" the result is
    // "hci1:shared". The plain name asks for the adapter alone.
    std::string shared(int party) const { return hci(party) + ":shared"; }

    // bluetoothctl on bluetoothd's bus: its output, once it has ended.
    std::string bluetoothctl(const std::vector<std::string> &args) const {
        // The daemon's environment leads the client to the bus that this bluetoothd is on. The
        // failure message below reads args.front(), so args must not be empty.
        ToolProcess ctl(VELTRA_BLUETOOTHCTL, args, bluetoothd_->env());
        const int status = ctl.wait(kPatience);
        // An EXPECT, since the ASSERT macros return without a value and cannot be used in a
        // function that returns a string.
        EXPECT_EQ(status, 0) << "bluetoothctl " << args.front() << ": " << ctl.out() << ctl.err();
        return ctl.out();
    }

    // Null until SetUp has passed its checks, and so still null in a skipped test. As a member of
    // the derived class it is destroyed before the base part of the fixture.
    std::unique_ptr<Bluetoothd> bluetoothd_;
};

// Three adapters share the work: 0 is the test device, which answers with a state report, 1 runs
// the tool's scan and 2 its send. bluetoothd keeps all of them meanwhile and runs a discovery of
// its own, so the test covers both sides of the sharing.
TEST_F(SharedAir, SendAndScanBesideBluetoothdWhichKeepsItsAdaptersAndItsScanning) {
    TestDevice device(shared(0), hci::CommandSet::automatic, kTestKey.data(),
                      state_report_ad(kTestKey.data()));
    ASSERT_EQ(device.problem(), "");
    ToolProcess scan({"scan", "--hci", shared(1), "--key", kTestKeyText});
    // The send must not start before the scan is on, or the device's answer could pass unheard.
    ASSERT_TRUE(scan.wait_for_err("scanning on", kPatience)) << scan.err();
    // bluetoothd's own discovery, beside the tool's scan.
    ToolProcess discovery(VELTRA_BLUETOOTHCTL, {"--timeout", "4", "scan", "on"},
                          bluetoothd_->env());

    // Comes before the send is started, because a mark set later could miss the packet, which is
    // on the air for 500 ms.
    device.listen_from_now();
    ToolProcess send({"send", "--hci", shared(2), "--key", kTestKeyText, "--duration", "500",
                      "device_control", "--addr", "0x0134", "--data", "01", "--format", "json"});
    ASSERT_EQ(send.wait(kPatience), 0) << send.err();
    // Both streams are searched, so the test does not depend on which of them carries the line
    // about the command set.
    EXPECT_NE((send.out() + send.err()).find("extended commands, " + shared(2)), std::string::npos)
        << "the kernel advertises with the extended commands here: " << send.out();
    // The kernel's scan for a monitor has no duplicate filter: every
    // advertising event may be heard.
    const std::vector<Heard> heard = device.heard(1, kPatience);
    ASSERT_GE(heard.size(), 1U) << bluetoothd_->log();
    // The marker "linux":" is 9 characters long, and the 64 hex digits after it are 32 bytes: a
    // length byte and 31 bytes of advertising data.
    const std::string packet = send.out().substr(send.out().find("\"linux\":\"") + 9, 64);
    // What the device heard comes without the length byte. 1f is 31, so putting it in front gives
    // the same 32 bytes that the tool printed.
    EXPECT_EQ("1f" + hex(heard[0].ad), packet);
    EXPECT_TRUE(scan.wait_for_out(kAnswer, kPatience)) << scan.out() << scan.err();
    EXPECT_TRUE(device.answered());

    // bluetoothctl ends by itself after its 4 seconds. The exit status and the text together show
    // that the tool's scan did not stop the daemon's discovery from starting.
    EXPECT_EQ(discovery.wait(kPatience), 0) << discovery.err();
    EXPECT_NE(discovery.out().find("Discovery started"), std::string::npos) << discovery.out();
    // The scan has to end before the monitors are counted below, as it may hold one while it runs.
    scan.signal(SIGTERM);
    ASSERT_EQ(scan.wait(kPatience), 0) << scan.err();

    // Each adapter is on as bluetoothd left it, with no monitor of the
    // tool's left behind, and bluetoothd still has all of them.
    for (int party = 0; party < Btvirt::kParties; ++party) {
        EXPECT_TRUE(powered(hci(party))) << hci(party);
    }
    // Adapter 1 is the one the scan used. A failed query gives -1, so it fails this check too and
    // cannot pass for "no monitors".
    EXPECT_EQ(monitors(hci(1)), 0);
    const std::string list = bluetoothctl({"list"});
    std::size_t controllers = 0;
    // Counts how often the word occurs in the list. Searching on from at + 1 moves past the last
    // match, and the loop ends when no further one is found.
    for (std::size_t at = list.find("Controller"); at != std::string::npos;
         at = list.find("Controller", at + 1))
        ++controllers;
    EXPECT_EQ(controllers, static_cast<std::size_t>(Btvirt::kParties)) << list;
}

// An older controller: the kernel advertises with the legacy commands, and
// so does the tool beside it.
class SharedLegacyAir : public SharedAir {
  protected:
    // Changes the kind of adapter alone; starting bluetoothd and waiting for power are inherited
    // from SharedAir.
    Flavour kernel_adapters() const override { return Flavour::le; }
};

TEST_F(SharedLegacyAir, SendAndScanUseTheLegacyCommandsAsTheKernelDoes) {
    // Made without an answer to send, unlike the device in the test above. The scan is therefore
    // expected to show a type 5 report for 308, the address sent to, and not the type 3 answer.
    TestDevice device(shared(0), hci::CommandSet::automatic, kTestKey.data());
    ASSERT_EQ(device.problem(), "");
    ToolProcess scan({"scan", "--hci", shared(1), "--key", kTestKeyText});
    ASSERT_TRUE(scan.wait_for_err("scanning on", kPatience)) << scan.err();
    device.listen_from_now();
    ToolProcess send({"send", "--hci", shared(2), "--key", kTestKeyText, "--duration", "500",
                      "device_control", "--addr", "0x0134", "--data", "01"});
    ASSERT_EQ(send.wait(kPatience), 0) << send.err();
    EXPECT_NE((send.out() + send.err()).find("legacy commands, " + shared(2)), std::string::npos)
        << send.out();
    ASSERT_GE(device.heard(1, kPatience).size(), 1U);
    EXPECT_TRUE(scan.wait_for_out(R"("report":{"type":5,"subType":2,"addr":308)", kPatience))
        << scan.out() << scan.err();
    // SIGINT here and SIGTERM in the test above: the scan must end with status 0 on either.
    scan.signal(SIGINT);
    EXPECT_EQ(scan.wait(kPatience), 0) << scan.err();

    // The one legacy advertising address is the kernel's.
    ToolProcess random({"send", "--hci", shared(2), "--key", kTestKeyText, "--random-address",
                        "device_control", "--addr", "1"});
    // Refused as a failure at run time, status 1. The adapter must still be powered after the
    // refusal, which is checked below.
    EXPECT_EQ(random.wait(kPatience), 1);
    EXPECT_NE(random.err().find("shared mode takes one only with extended advertising"),
              std::string::npos)
        << random.err();
    EXPECT_TRUE(powered(hci(2)));
    EXPECT_EQ(monitors(hci(1)), 0);
}

TEST_F(SharedAir, ASecondSendReusesTheToolsAdvertisingSet) {
    // A set left behind would make the next one fail or advertise twice.
    TestDevice device(shared(0), hci::CommandSet::automatic, kTestKey.data());
    ASSERT_EQ(device.problem(), "");
    device.listen_from_now();
    // Each round is a process of its own, and it is waited for before the next one starts, so the
    // second send finds whatever the first left on the adapter.
    for (const char *addr : {"0x0101", "0x0102"}) {
        ToolProcess send({"send", "--hci", shared(1), "--key", kTestKeyText, "--duration", "300",
                          "device_control", "--addr", addr, "--data", "01"});
        ASSERT_EQ(send.wait(kPatience), 0) << send.err();
    }
    const std::vector<Heard> heard = device.heard(2, kPatience);
    ASSERT_GE(heard.size(), 2U);
    // An event may be heard more than once, so the list can run 257, 257, 258. Checking the first
    // and the last entry holds with such repeats: 0x0101 is 257 and 0x0102 is 258.
    EXPECT_NE(heard.front().report.find("\"addr\":257"), std::string::npos) << heard.front().report;
    EXPECT_NE(heard.back().report.find("\"addr\":258"), std::string::npos) << heard.back().report;
}

// The same exchange driven over MQTT: a message asks the gateway to send, the device hears the
// packet and answers, and the answer must come back as a report on the broker.
TEST_F(SharedAir, GatewaySessionBesideBluetoothd) {
    using gateway_test::Broker;
    using gateway_test::MqttClient;
    TestDevice device(shared(0), hci::CommandSet::automatic, kTestKey.data(),
                      state_report_ad(kTestKey.data()));
    ASSERT_EQ(device.problem(), "");
    Broker broker;
    // Subscribed before the gateway starts, so that its first status message is not missed. The
    // "kp" in the topics is the name handed to gateway_command below.
    MqttClient watch(broker.port(), {"veltra/kp/#"});
    ToolProcess gateway(gateway_command(shared(1), broker.url(), "kp"));
    // The status message shows that the gateway is up; a request published earlier might find
    // nobody listening.
    ASSERT_EQ(watch.wait_for("veltra/kp/status", 1, kPatience).size(), 1U) << gateway.err();
    device.listen_from_now();
    watch.publish("veltra/kp/send", R"({"command":"device_control","addr":"0x0134","data":"01",)"
                                    R"("duration_ms":500,"id":"on"})");
    ASSERT_EQ(watch.wait_for("veltra/kp/sent", 1, kPatience).size(), 1U) << gateway.err();
    ASSERT_GE(device.heard(1, kPatience).size(), 1U);
    bool reported = false;
    // Reports of other packets may arrive before the answer, so the payloads are searched again,
    // up to 100 rounds, until one holds the answer from 308.
    for (int i = 0; i < 100 && !reported; ++i) {
        for (const auto &m : watch.wait_for("veltra/kp/report", 1, milliseconds(200)))
            reported = reported || m.payload.find(kAnswer) != std::string::npos;
    }
    EXPECT_TRUE(reported) << gateway.err();
    gateway.signal(SIGTERM);
    EXPECT_EQ(gateway.wait(kPatience), 0) << gateway.err();
    EXPECT_TRUE(powered(hci(1)));
    EXPECT_EQ(monitors(hci(1)), 0);
}

// One way to fail: name labels the trace, hci goes to the tool as it stands, and message is a part
// of the error text that must appear. Two of the fields are std::string because rows build them
// from adapter names at run time.
struct MessageRow {
    const char *name;
    std::string hci;
    std::string message;
};

// The adapters are put in their states one after another, and the order matters: hci3 must be
// tried while it is off and free, before the test device takes hold of it.
TEST_F(SharedAir, EachReasonAnAdapterCannotBeHadIsToldApart) {
    // hci3: powered off, then held through the user channel by the test
    // device; hci2: blocked by rfkill.
    ASSERT_EQ(set_powered(hci(3), false), "");
    ASSERT_EQ(set_powered(hci(2), false), "");
    const std::string rfkill = "/sys/class/bluetooth/" + hci(2);
    std::string soft;
    // The number in the switch's name is not fixed, so the directory is searched for a name that
    // begins with "rfkill". An entry such as rfkill3 gives the path .../hci2/rfkill3/soft.
    for (const auto &entry : std::filesystem::directory_iterator(rfkill)) {
        if (entry.path().filename().string().rfind("rfkill", 0) == 0) {
            soft = entry.path().string() + "/soft";
        }
    }
    ASSERT_FALSE(soft.empty()) << "no rfkill switch under " << rfkill;
    // The temporary stream is closed at the end of the statement, so the block has been written
    // out before the next step runs.
    std::ofstream(soft) << "1\n";
    const std::string powered_off = hci(3) + ":shared";
    {
        ToolProcess send(
            {"send", "--hci", powered_off, "device_control", "--addr", "1", "--plain"});
        EXPECT_EQ(send.wait(kPatience), 1);
        EXPECT_NE(send.err().find("powered off; shared mode uses it as bluetoothd has it"),
                  std::string::npos)
            << send.err();
    }
    // Named without ":shared", so it takes the adapter for itself. It must stay alive until the
    // rows have run, since two of them expect to find the adapter held.
    TestDevice holder(hci(3), hci::CommandSet::automatic, kTestKey.data());
    ASSERT_EQ(holder.problem(), "");
    // The name in brackets is that of this test's own process. Linux keeps at most 15 characters
    // of a process name, which is why it breaks off at "tool_kernel_pat"; renaming the test
    // program changes the expected text.
    const MessageRow rows[] = {
        {"absent", "hci9", "hci9: no such adapter"},
        {"absent, shared", "hci9:shared", "hci9: no such adapter"},
        {"bluetoothd has it", hci(1),
         "bluetoothd has the adapter powered on; use --hci " + hci(1) + ":shared"},
        {"another program's user channel", hci(3),
         "another program holds the adapter through the HCI user channel (tool_kernel_pat)"},
        {"another program's user channel, shared", hci(3) + ":shared",
         "through the HCI user channel (tool_kernel_pat), so it cannot be shared"},
        {"rfkill", hci(2), "blocked by rfkill"},
        {"rfkill, shared", hci(2) + ":shared", "blocked by rfkill"},
    };
    for (const MessageRow &row : rows) {
        SCOPED_TRACE(row.name);
        // With --plain no key is needed, so the error can only be about the adapter.
        ToolProcess send({"send", "--hci", row.hci, "device_control", "--addr", "1", "--plain"});
        EXPECT_EQ(send.wait(kPatience), 1);
        EXPECT_NE(send.err().find(row.message), std::string::npos) << send.err();
    }
    // Lifts the block again, so that the switch is not left on for whatever uses the adapter next.
    std::ofstream(soft) << "0\n";
}

// A plain TEST without the fixture, because no bluetoothd may run here: with one the tool would
// give the advice to use shared mode instead.
TEST(KernelAdapter, APoweredAdapterWithoutBluetoothdSaysHowToFreeIt) {
    if (air_kind() != AirKind::kernel) GTEST_SKIP() << "needs kernel adapters (scripts/test-vm)";
    Btvirt air;
    // The test powers the adapter itself, standing in for some other program that left it on.
    ASSERT_EQ(set_powered(air.hci(0), true), "");
    ToolProcess send({"send", "--hci", air.hci(0), "device_control", "--addr", "1", "--plain"});
    EXPECT_EQ(send.wait(kPatience), 1);
    EXPECT_NE(send.err().find("the adapter is powered on; power it off with `btmgmt -i " +
                              air.hci(0) + " power off`"),
              std::string::npos)
        << send.err();
}

} // namespace
} // namespace veltra::radio_test
