// The tool's send and scan end to end on btvirt's emulated air, against a
// test device on a second controller; and the transport faults btvirt
// never makes, against a scripted controller.
#include "support/air.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace veltra::radio_test {
namespace {

using veltra::test::kTestKey;
using veltra::test::kTestKeyText;
// Bounds the waits for the tool and for packets at the test device; the time limits the tool
// itself works with are given as options in the tests.
const milliseconds kPatience = patience();

// Registered from a static initialiser so that it is in place before the tests run. capture_path
// below counts on it for a /tmp of the test's own.
[[maybe_unused]] testing::Environment *const kPrivateTmp =
    testing::AddGlobalTestEnvironment(new PrivateTmp);

using Air = AirTest;

// A string member of a JSON line; the tool writes none with escapes.
std::string json_field(const std::string &line, const std::string &name) {
    // The opening quote of the value is part of the key, so a number does not match: "addr":308
    // yields an empty string. In {"linux":"1f02"} the key starts at 1 and is 9 characters long,
    // the value runs from 10 to the quote at 14, and the result is 1f02.
    const std::string key = "\"" + name + "\":\"";
    const std::size_t start = line.find(key);
    if (start == std::string::npos) return {};
    const std::size_t from = start + key.size();
    return line.substr(from, line.find('"', from) - from);
}

// A capture path in the private /tmp.
std::string capture_path(const std::string &name) {
    // The process id keeps test programs that run side by side apart. Rows of one test get the
    // same path, so a row must have read its capture before the next one runs.
    return "/tmp/" + name + std::to_string(getpid()) + ".btsnoop";
}

// One send: which controllers and command set to use, what to send, and how btmon must show the
// parameters. The third element of command has to be the address in hex, as the test parses it
// from there.
struct SendRow {
    const char *name;
    Flavour flavour;
    const char *commands; // --legacy or --extended
    hci::CommandSet device;
    std::vector<std::string> command;
    const char *parameters_command; // as btmon shows the command
    const char *channels;           // as btmon shows the map
    bool random_address = false;
};

// Follows one packet through three views that have to agree: the bytes the tool prints, the
// advertising data the test device hears, and the commands in the capture as btmon decodes them.
TEST_F(Air, SendPutsThePacketOnTheAirByteForByteOnItsChannels) {
    // Two kinds of packet, each with both command sets. The radio frame is expected on channel 37
    // alone, the one with --long-payload on 37, 38 and 39.
    const SendRow rows[] = {
        {"legacy radio frame",
         Flavour::le,
         "--legacy",
         hci::CommandSet::legacy,
         {"device_control", "--addr", "0x0123", "--data", "01"},
         "Command: LE Set Advertising Parameters (0x08|0x0006)",
         "37 (0x01)"},
        {"extended radio frame",
         Flavour::bredrle,
         "--extended",
         hci::CommandSet::extended,
         {"device_control", "--addr", "0x0123", "--data", "01"},
         "Command: LE Set Extended Advertising.. (0x08|0x0036)",
         "37 (0x01)"},
        {"legacy marker",
         Flavour::le,
         "--legacy",
         hci::CommandSet::legacy,
         {"device_control", "--addr", "0x0124", "--data", "0102", "--long-payload", "1"},
         "Command: LE Set Advertising Parameters (0x08|0x0006)",
         "37, 38, 39 (0x07)"},
        {"extended marker",
         Flavour::bredrle,
         "--extended",
         hci::CommandSet::extended,
         {"device_control", "--addr", "0x0124", "--data", "0102", "--long-payload", "1"},
         "Command: LE Set Extended Advertising.. (0x08|0x0036)",
         "37, 38, 39 (0x07)"},
    };
    for (const SendRow &row : rows) {
        SCOPED_TRACE(row.name);
        // The device and the tool sit on controllers of the same flavour and use the same command
        // set, so a row exercises one set throughout.
        TestDevice device(hci(0, row.flavour), row.device, kTestKey.data());
        ASSERT_EQ(device.problem(), "");
        device.listen_from_now();
        const std::string capture = capture_path("send");
        // The send options come first, then the command with its own, and --format at the very
        // end, so the tool has to accept its options on both sides of the command.
        std::vector<std::string> args{
            "send",       "--hci", hci(1, row.flavour), row.commands, "--key", kTestKeyText,
            "--duration", "300",   "--write-btsnoop",   capture};
        if (row.random_address) args.push_back("--random-address");
        args.insert(args.end(), row.command.begin(), row.command.end());
        args.insert(args.end(), {"--format", "json"});
        ToolProcess send(args);
        ASSERT_EQ(send.wait(kPatience), 0) << send.err();
        const Bytes packet = unhex(json_field(send.out(), "linux"));
        // Fatal, because the comparison below starts at packet.begin() + 1, which an empty packet
        // does not have.
        ASSERT_FALSE(packet.empty()) << send.out();
        // JSON alone on standard output; the time on air is a message.
        EXPECT_EQ(send.out().find("on air"), std::string::npos) << send.out();
        EXPECT_NE(send.err().find("veltra: on air"), std::string::npos) << send.err();

        const std::vector<Heard> heard = device.heard(1, kPatience);
        // Exactly one is expected although the send lasts 300 ms; the shared kernel tests, which
        // hear repeats, ask for at least one instead.
        ASSERT_EQ(heard.size(), 1U);
        // The first byte of the packet is its length, which the heard data does not include, so
        // the comparison starts at the second.
        EXPECT_EQ(hex(heard[0].ad), hex(Bytes(packet.begin() + 1, packet.end())));
        // A static random address has its two top bits set.
        EXPECT_EQ(heard[0].addr_type, row.random_address ? 1 : 0);
        if (row.random_address) {
            // With both top bits set the first hex digit is 11xx in binary, which is C, D, E or F.
            EXPECT_NE(std::string("CDEF").find(heard[0].addr.front()), std::string::npos)
                << heard[0].addr;
        }
        // The report gives the address in decimal, so the argument is converted: "0x0123" read in
        // base 16 is 291. stoi accepts the 0x in front.
        EXPECT_NE(heard[0].report.find("\"addr\":" +
                                       std::to_string(std::stoi(row.command[2], nullptr, 16))),
                  std::string::npos)
            << heard[0].report;

        const std::string shown = btmon_reads(capture);
        const std::size_t parameters = shown.find(row.parameters_command);
        ASSERT_NE(parameters, std::string::npos) << shown;
        // The search starts at the parameters command, so a channel map shown earlier in the trace
        // cannot satisfy it.
        EXPECT_NE(shown.find(std::string("Channel map: ") + row.channels, parameters),
                  std::string::npos)
            << shown;
    }
}

// One scan per command set. btmon words the end of a legacy and of an extended scan differently,
// hence the text in the row.
struct ScanRow {
    const char *name;
    Flavour flavour;
    const char *commands;
    hci::CommandSet device;
    const char *scan_disabled; // as btmon shows the last command
};

// The tool runs twice at once, scanning on controller 1 and sending on controller 2, while the
// device on controller 0 answers the send. Then the capture of the scan is decoded and compared
// with what the scan printed live.
TEST_F(Air, ScanShowsTheDeviceAnswerAndStopsCleanlyOnSigint) {
    const ScanRow rows[] = {
        {"legacy", Flavour::le, "--legacy", hci::CommandSet::legacy, "Scanning: Disabled"},
        {"extended", Flavour::bredrle, "--extended", hci::CommandSet::extended,
         "Extended scan: Disabled"},
    };
    const std::string answer_report = R"("report":{"type":3,"subType":10,"addr":308)";
    for (const ScanRow &row : rows) {
        SCOPED_TRACE(row.name);
        TestDevice device(hci(0, row.flavour), row.device, kTestKey.data(),
                          state_report_ad(kTestKey.data()));
        ASSERT_EQ(device.problem(), "");
        const std::string capture = capture_path("scan");
        ToolProcess scan({"scan", "--hci", hci(1, row.flavour), row.commands, "--key", kTestKeyText,
                          "--write-btsnoop", capture});
        // The line on the error output tells that the scan has begun; without waiting for it the
        // answer might be on the air too early.
        ASSERT_TRUE(scan.wait_for_err("scanning on", kPatience)) << scan.err();

        device.listen_from_now();
        ToolProcess send({"send", "--hci", hci(2, row.flavour), row.commands, "--key", kTestKeyText,
                          "--duration", "200", "device_control", "--addr", "0x0134", "--data",
                          "01"});
        ASSERT_EQ(send.wait(kPatience), 0) << send.err();
        ASSERT_EQ(device.heard(1, kPatience).size(), 1U);
        ASSERT_TRUE(scan.wait_for_out(answer_report, kPatience)) << scan.out() << scan.err();
        EXPECT_TRUE(device.answered());

        // The scan has to end by itself, not be killed, since the capture is read next and must
        // contain the command that switched scanning off.
        scan.signal(SIGINT);
        ASSERT_EQ(scan.wait(kPatience), 0) << scan.err();

        // The capture holds what was printed, and the scan switched off.
        std::string printed;
        // Keeps the last matching line. There is at least one, as the wait for the answer above
        // has already succeeded.
        for (const std::string &line : lines_of(scan.out())) {
            if (line.find(answer_report) != std::string::npos) printed = line;
        }
        ToolProcess decode({"decode", "--btsnoop", capture, "--key", kTestKeyText});
        ASSERT_EQ(decode.wait(kPatience), 0) << decode.err();
        // Live lines and capture lines name the address type alike.
        const std::string type = R"("addr_type":"public",)";
        EXPECT_NE(printed.find(type), std::string::npos) << printed;
        // Makes a live and a decoded line comparable: the address type is cut out and the text
        // before the device address, where the time stands, is dropped. The quote that closes
        // "addr" keeps it from matching "addr_type". substr throws if "addr" is missing, so the
        // caller first makes sure that the line holds the answer, whose text contains it.
        const auto without_time = [&type](std::string line) {
            if (const std::size_t at = line.find(type); at != std::string::npos) {
                line.erase(at, type.size());
            }
            return line.substr(line.find("\"addr\""));
        };
        // One equal line is enough; the capture may hold other packets that decode to lines of
        // their own.
        bool found = false;
        for (const std::string &line : lines_of(decode.out())) {
            found = found || (line.find(answer_report) != std::string::npos &&
                              without_time(line) == without_time(printed));
        }
        EXPECT_TRUE(found) << "scan printed " << printed << "\ndecode printed " << decode.out();
        const std::string shown = btmon_reads(capture);
        EXPECT_NE(shown.find(row.scan_disabled), std::string::npos) << shown;
    }
}

// A bad line in the input must not stop the ones after it, nor use up a sequence number.
TEST_F(Air, BatchSendsEachGoodLineWithTheNextSequenceNumber) {
    TestDevice device(hci(0), hci::CommandSet::legacy, kTestKey.data());
    ASSERT_EQ(device.problem(), "");
    device.listen_from_now();
    const std::string input =
        "device_control --addr 0x0101 --data 01\n"
        "device_control --addr 0x0102 --data 0102030405060708090a0b0c0d0e0f1011\n"
        "not_a_command --addr 1\n"
        "\n"
        "device_control --addr 0x0103 --data 03 --long-payload 1\n"
        "device_control --addr 0x0104 --data 04\n";
    ToolProcess send({"send", "-", "--hci", hci(1), "--key", kTestKeyText, "--duration", "200"},
                     input);
    // Status 1 because lines were refused, even though the three good ones were sent.
    EXPECT_EQ(send.wait(kPatience), 1);
    EXPECT_NE(send.err().find("line 2:"), std::string::npos) << send.err();
    EXPECT_NE(send.err().find("line 3: unknown command 'not_a_command'"), std::string::npos)
        << send.err();

    const std::vector<std::string> sent = lines_of(send.out());
    // Fatal, since sequence[2] and sent[i] are read below on the strength of this count.
    ASSERT_EQ(sent.size(), 3U) << send.out();
    std::vector<std::uint8_t> sequence;
    for (const std::string &line : sent) {
        EXPECT_EQ(json_field(line, "command"), "device_control") << line;
        EXPECT_FALSE(json_field(line, "time").empty()) << line;
        sequence.push_back(sequence_of(unhex(json_field(line, "frame")), kTestKey.data()));
    }
    EXPECT_EQ(static_cast<std::uint8_t>(sequence[1] - sequence[0]), 1);
    EXPECT_EQ(static_cast<std::uint8_t>(sequence[2] - sequence[1]), 1);

    const std::vector<Heard> heard = device.heard(3, kPatience);
    ASSERT_EQ(heard.size(), 3U);
    // Compares by position, so the packets must also have been on the air in the order of the
    // input.
    for (std::size_t i = 0; i < heard.size(); ++i) {
        const Bytes packet = unhex(json_field(sent[i], "packet"));
        EXPECT_EQ(hex(heard[i].ad), hex(Bytes(packet.begin() + 1, packet.end()))) << i;
    }
}

// A test that needs what only the emulator has: its sockets, or its LE-only
// controller.
#define EMULATOR_ONLY(why)                                                                         \
    if (air_kind() != AirKind::emulator) GTEST_SKIP() << "needs the emulator: " << (why)

TEST_F(Air, SerialLineCarriesSendAndScan) {
    // Has to stand in the test body itself: GTEST_SKIP inside the macro returns from the function
    // it is expanded in.
    EMULATOR_ONLY("a serial line is relayed to its socket");
    TestDevice device(Btvirt::le(), hci::CommandSet::legacy, kTestKey.data(),
                      state_report_ad(kTestKey.data()));
    ASSERT_EQ(device.problem(), "");
    // A bridge gives one process a serial line to the emulator's socket. The scan and the send are
    // two processes, so each gets a bridge of its own.
    SerialBridge scan_line("/tmp/bt-server-le");
    // This name carries the speed and the flow control, while the send below uses the bare path,
    // so both forms are tried.
    ToolProcess scan({"scan", "--hci", scan_line.tty() + ":1000000,rtscts", "--key", kTestKeyText});
    ASSERT_TRUE(scan.wait_for_err("scanning on", kPatience)) << scan.err();
    SerialBridge send_line("/tmp/bt-server-le");
    ToolProcess send({"send", "--hci", send_line.tty(), "--key", kTestKeyText, "--duration", "200",
                      "device_control", "--addr", "0x0134", "--data", "01", "--format", "json"});
    ASSERT_EQ(send.wait(kPatience), 0) << send.err();
    const std::vector<Heard> heard = device.heard(1, kPatience);
    ASSERT_EQ(heard.size(), 1U);
    // The packet must reach the air unchanged over the serial line as well; the first byte is
    // again the length, which the device does not report.
    const Bytes packet = unhex(json_field(send.out(), "linux"));
    EXPECT_EQ(hex(heard[0].ad), hex(Bytes(packet.begin() + 1, packet.end())));
    EXPECT_TRUE(scan.wait_for_out(R"("report":{"type":3,"subType":10,"addr":308)", kPatience))
        << scan.out();
    scan.signal(SIGTERM);
    EXPECT_EQ(scan.wait(kPatience), 0) << scan.err();
}

// Drives the Controller class directly and not through the tool, because it has to carry state
// from one setup to the next on a single connection.
TEST_F(Air, AutomaticChoiceFollowsAControllerThatRefusesLegacyCommands) {
    EMULATOR_ONLY("its bredrle controller lists no extended commands, yet takes them");
    hci::Transport transport;
    ASSERT_TRUE(hci::open_transport(Btvirt::bredrle(), transport).ok());
    hci::Controller controller(std::move(transport));
    // The first setup resets the controller and forces the extended commands. A controller that
    // has taken one of them refuses the legacy advertising commands until the next reset, and the
    // second half of the test needs it in that state.
    ASSERT_EQ(controller.setup({true, hci::CommandSet::extended}).error, "");
    hci::Advertising adv;
    adv.data = state_report_ad(kTestKey.data());
    ASSERT_EQ(controller.start_advertising(adv).error, "");
    ASSERT_EQ(controller.stop_advertising().error, "");
    // Set up again without a reset: the controller lists no extended
    // commands, so the choice starts from the legacy ones.
    ASSERT_EQ(controller.setup({false, hci::CommandSet::automatic}).error, "");
    // Still on the legacy commands after the setup; the change is expected when advertising
    // starts.
    EXPECT_FALSE(controller.extended());
    const hci::Status started = controller.start_advertising(adv);
    // The refusal of the legacy command must not surface: start_advertising has to switch to the
    // extended commands and succeed within the same call.
    EXPECT_EQ(started.error, "");
    EXPECT_TRUE(controller.extended());
}

TEST_F(Air, ControllerRefusalNamesTheCommandAndItsStatus) {
    EMULATOR_ONLY("its le controller has no extended commands");
    // The le controller has no LE 5.0 commands.
    ToolProcess send(
        {"send", "--hci", Btvirt::le(), "--extended", "device_control", "--addr", "1", "--plain"});
    // --extended forces the choice, so there is no falling back to the legacy commands, and the
    // controller's status has to reach the user by number and by name.
    EXPECT_EQ(send.wait(kPatience), 1);
    EXPECT_NE(send.err().find("LE Set Extended Advertising Parameters failed: 0x01 Unknown HCI "
                              "Command"),
              std::string::npos)
        << send.err();
}

// A way for the controller to misbehave, the command that runs into it, and a part of the error
// text that must result.
struct FaultRow {
    const char *name;
    ScriptedController::Behaviour behaviour;
    std::vector<std::string> args; // after --hci
    std::string error;
};

TEST(Transport, FaultsEndWithAClearErrorAndStatus1) {
    using B = ScriptedController::Behaviour;
    // The short --timeout keeps the rows with a silent controller quick, and the named-timeout row
    // looks for the same 300 ms in the message.
    const std::vector<std::string> send{"send",   "--timeout", "300",    "device_control",
                                        "--addr", "1",         "--plain"};
    // The first two rows run the same fault and look at different parts of one message: the
    // command with the transport, and the time waited.
    const FaultRow rows[] = {
        {"never answers", B::silent, send, "Reset: no answer from the controller on unix:"},
        {"never answers, named timeout", B::silent, send, "within 300 ms"},
        {"error status", B::refuse_reset, send, "Reset failed: 0x03 Hardware Failure"},
        {"hangs up", B::hang_up, send, "the emulator closed the connection"},
        {"garbage", B::garbage, send,
         "the transport sent 0x68 where an H:4 packet type (0x04 for an event) belongs"},
        {"report count past its bytes",
         B::bad_report,
         {"scan", "--duration", "3s"},
         "advertising report 2 runs past the event"},
    };
    for (const FaultRow &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh controller for each row, so that a fault in one leaves nothing behind for the
        // next.
        ScriptedController controller(row.behaviour);
        // The subcommand has to come first, so args is split: its first element, then --hci with
        // the controller's name, then the rest.
        std::vector<std::string> args{row.args.front(), "--hci", controller.hci()};
        args.insert(args.end(), row.args.begin() + 1, row.args.end());
        ToolProcess tool(args);
        EXPECT_EQ(tool.wait(kPatience), 1) << tool.err();
        EXPECT_NE(tool.err().find(row.error), std::string::npos) << tool.err();
    }
}

// send checks a command as encode does before it opens the transport: the
// path here leads nowhere, so reaching it would end with status 1.
TEST(Transport, SendRefusesWhatEncodeRefusesBeforeOpeningIt) {
    // 0x1000 is 4096 and needs 13 bits, one more than an address has; the largest that fits is
    // 0x0FFF. The last row gives 17 bytes where at most 14 are taken.
    const struct {
        const char *name;
        std::vector<std::string> command;
        const char *error;
    } rows[] = {
        {"no key to scramble with", {"device_control", "--addr", "1"}, "--key-file FILE"},
        {"address wider than 12 bits",
         {"device_control", "--addr", "0x1000", "--plain"},
         "12 bits of a device address"},
        {"data past its room",
         {"device_control", "--addr", "1", "--plain", "--data",
          "0102030405060708090a0b0c0d0e0f1011"},
         "takes 0 to 14 bytes"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args{"send", "--hci", "unix:/nonexistent/controller"};
        args.insert(args.end(), row.command.begin(), row.command.end());
        ToolProcess tool(args);
        // Status 2 marks a usage error, and status 1 a failure while running. The difference tells
        // whether the tool stopped before it tried the path.
        EXPECT_EQ(tool.wait(kPatience), 2) << tool.err();
        EXPECT_NE(tool.err().find(row.error), std::string::npos) << tool.err();
        // Backs up the status: the message of a failed connection must not appear beside the
        // expected one.
        EXPECT_EQ(tool.err().find("cannot connect"), std::string::npos) << tool.err();
    }
}

// Unlike the malformed names in the next test, these have a valid form, so the tool goes as far as
// opening them and ends with status 1.
TEST(Transport, OpeningFailuresSayWhatToDo) {
    // /dev/null can be opened but is not a terminal, so the second row gets past the open and
    // fails at the check for a serial line.
    const struct {
        const char *hci;
        const char *error;
    } rows[] = {
        {"unix:/nonexistent/controller", "cannot connect: No such file or directory"},
        {"/dev/null", "/dev/null: not a serial line"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.hci);
        ToolProcess tool({"scan", "--hci", row.hci, "--duration", "1s"});
        EXPECT_EQ(tool.wait(kPatience), 1);
        EXPECT_NE(tool.err().find(row.error), std::string::npos) << tool.err();
    }
}

// A name of no transport's form is a usage error, found before anything is
// opened, with the name quoted escaped.
TEST(Transport, MalformedNamesAreUsageErrors) {
    // The last name holds a real escape byte, while its expected text has a backslash, an x and 1b
    // as plain characters, which is how the tool must quote it.
    const struct {
        std::string hci;
        const char *error;
    } rows[] = {
        {"/dev/ttyS0:12345", "the baud rate must be one of"},
        {"/dev/ttyS0,xonxoff", "after the comma only rtscts is known"},
        {"wlan0", "'wlan0' names no controller; expected hciN, hciN:shared, "
                  "/dev/ttyXXX[:BAUD][,rtscts] or unix:PATH"},
        {"hciX", "expected hciN or hciN:shared with N a number"},
        {"hciX:shared", "expected hciN or hciN:shared with N a number"},
        {"unix:", "the socket path must have 1 to"},
        {"foo\x1b[2J", "'foo\\x1b[2J' names no controller"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.hci);
        // Both subcommands take --hci, and both must reject the same names with the same message.
        for (const char *subcommand : {"scan", "send"}) {
            std::vector<std::string> args{subcommand, "--hci", row.hci};
            // send needs a complete command; without one its usage error could be about that and
            // not about the name.
            if (std::string(subcommand) == "send") {
                args.insert(args.end(), {"device_control", "--addr", "1", "--plain"});
            }
            ToolProcess tool(args);
            EXPECT_EQ(tool.wait(kPatience), 2) << subcommand;
            EXPECT_NE(tool.err().find(row.error), std::string::npos) << tool.err();
            // A raw escape byte printed back would be acted on by the user's terminal, so it may
            // not appear in the message for any row.
            EXPECT_EQ(tool.err().find('\x1b'), std::string::npos) << tool.err();
        }
    }
}

} // namespace
} // namespace veltra::radio_test
