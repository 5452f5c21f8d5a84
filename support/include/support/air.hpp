// The emulated air the radio tests run on: btvirt in a /tmp of this test
// process's own, the tool as a running process, a test device on the HCI
// layer, and a scripted controller for the faults btvirt never makes.
#pragma once

#include "hci.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltra::radio_test {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// Gives this process a private mount of /tmp, where btvirt's fixed socket
// paths are its own. Returns why it cannot, or empty.
std::string enter_private_tmp();

// Why btvirt cannot run here (not installed, no private /tmp), or empty.
const std::string &air_problem();
void set_air_problem(std::string problem);

// Enters the private /tmp once, before any test makes a file there, or
// notes why it cannot; register it with testing::AddGlobalTestEnvironment.
class PrivateTmp : public testing::Environment {
  public:
    void SetUp() override;
};

// Which air the tests run on: btvirt's Unix-socket servers, or adapters of
// the kernel's own, the hciN that `btvirt -l` makes (VELTRA_AIR=kernel,
// inside the test VM).
enum class AirKind { emulator, kernel };
AirKind air_kind();

// What a party needs of its controller. The emulator's le server has no
// extended commands, its bredrle one has them; kernel adapters are all the
// latter.
enum class Flavour { le, bredrle };

// How long a test waits for what should come over the air: emulation
// under a VM without KVM is slow.
milliseconds patience();

// One btvirt: a fresh air.
class Btvirt {
  public:
    // Parties on a kernel air: each needs an adapter of its own.
    static constexpr int kParties = 4;

    // kernel_adapters: on a kernel air, le makes LE-only adapters without
    // extended advertising (btvirt -L), as older controllers are.
    explicit Btvirt(Flavour kernel_adapters = Flavour::bredrle);
    ~Btvirt();
    Btvirt(const Btvirt &) = delete;
    Btvirt &operator=(const Btvirt &) = delete;

    // The --hci of one party (0 to kParties - 1). On the emulator every
    // connection is a controller of its own, so the party does not matter.
    std::string hci(int party, Flavour flavour = Flavour::le) const;

    // The emulator's servers, for tests that run on it alone.
    static std::string le() { return "unix:/tmp/bt-server-le"; }
    static std::string bredrle() { return "unix:/tmp/bt-server-bredrle"; }

  private:
    int pid_ = -1;
    std::vector<std::string> adapters_; // kernel air: hciN, in index order
};

// A test on a fresh air of its own: skipped where there can be none, failed
// instead when VELTRA_RADIO_REQUIRED is set (CI installs btvirt and runs as
// root: there a skip would hide a fault).
class AirTest : public testing::Test {
  protected:
    void SetUp() override;
    // What the adapters of a kernel air are.
    virtual Flavour kernel_adapters() const { return Flavour::bredrle; }
    std::string hci(int party, Flavour flavour = Flavour::le) const {
        return air_->hci(party, flavour);
    }

    std::unique_ptr<Btvirt> air_;
};

// bluetoothd as a distribution runs it, on a D-Bus system bus of its own
// (dbus-daemon on a private socket), beside the adapters of a kernel air.
class Bluetoothd {
  public:
    Bluetoothd();
    ~Bluetoothd();
    Bluetoothd(const Bluetoothd &) = delete;
    Bluetoothd &operator=(const Bluetoothd &) = delete;

    // The environment that finds this bus, for bluetoothctl.
    std::vector<std::string> env() const { return {"DBUS_SYSTEM_BUS_ADDRESS=" + address_}; }
    std::string log() const;

  private:
    std::string dir_;
    std::string address_;
    int bus_pid_ = -1;
    int daemon_pid_ = -1;
};

// Powers adapter hciN on or off through the management interface, as
// bluetoothctl would; empty, or what went wrong.
std::string set_powered(const std::string &hci, bool on);

// The tool running in the background, its outputs in files.
class ToolProcess {
  public:
    explicit ToolProcess(const std::vector<std::string> &args, const std::string &input = {});
    // Another program, with more environment.
    ToolProcess(const std::string &program, const std::vector<std::string> &args,
                const std::vector<std::string> &env, const std::string &input = {});
    ~ToolProcess();
    ToolProcess(const ToolProcess &) = delete;
    ToolProcess &operator=(const ToolProcess &) = delete;

    // Whether the text shows up in standard output (or error) in time.
    bool wait_for_out(const std::string &text, milliseconds timeout) const;
    bool wait_for_err(const std::string &text, milliseconds timeout) const;
    void signal(int sig) const;
    // The exit status (128 + signal when killed), waiting at most timeout.
    int wait(milliseconds timeout);
    std::string out() const;
    std::string err() const;
    int pid() const { return pid_; }

  private:
    std::string program_;
    int pid_ = -1;
    std::string out_path_;
    std::string err_path_;
};

// The command lines of the tool's gateway and hub as the air tests start
// them: with the test key, reconnecting within a second; more: the test's
// own options (--legacy, --site, ...).
std::vector<std::string> gateway_command(const std::string &hci, const std::string &url,
                                         const std::string &id,
                                         const std::vector<std::string> &more = {});
std::vector<std::string> hub_command(const std::string &url, const std::string &site,
                                     const std::string &id,
                                     const std::vector<std::string> &more = {});

// What the test device heard: one advertisement.
struct Heard {
    std::string addr;
    std::uint8_t addr_type = 0;
    Bytes ad;           // the whole advertising data
    std::string report; // the library's report of its manufacturer data, or empty
};

// A second controller on the same air: scans, decodes what it hears with
// the library and, once it has heard a command, answers with a state
// report advertisement (when given one).
class TestDevice {
  public:
    // key: the network key it decodes with (4 bytes).
    TestDevice(const std::string &hci, hci::CommandSet commands, const std::uint8_t *key,
               Bytes answer = {});
    ~TestDevice();
    TestDevice(const TestDevice &) = delete;
    TestDevice &operator=(const TestDevice &) = delete;

    // Empty once it scans, or what went wrong.
    const std::string &problem() const { return problem_; }
    // Its controller's address, as a scan prints it.
    const std::string &address() const { return address_; }
    // Forgets what it has heard so far: a controller may hand a new scanner
    // advertisements it heard before, and a real one does.
    void listen_from_now();
    // Waits until it has heard at least n decoded advertisements.
    std::vector<Heard> heard(std::size_t n, milliseconds timeout);
    bool answered() const { return answered_; }

  private:
    void run();

    std::string problem_; // before the controller, whose opening may set it
    hci::Controller controller_;
    Bytes answer_;
    std::string address_;
    std::atomic<bool> forget_{false};
    std::mutex mutex_;
    std::vector<Heard> heard_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> answered_{false};
    std::thread thread_;
};

// A serial line to a btvirt controller: a pseudo-terminal whose far end
// is relayed to the emulator's socket, so that the tool opens a real tty.
class SerialBridge {
  public:
    explicit SerialBridge(const std::string &unix_path);
    ~SerialBridge();
    SerialBridge(const SerialBridge &) = delete;
    SerialBridge &operator=(const SerialBridge &) = delete;

    const std::string &tty() const { return tty_; }

  private:
    int master_ = -1;
    int socket_ = -1;
    std::string tty_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// A controller that misbehaves on purpose, on a Unix socket of its own.
class ScriptedController {
  public:
    enum class Behaviour {
        silent,       // reads commands, never answers
        refuse_reset, // answers Reset with Hardware Failure
        garbage,      // answers with text
        bad_report,   // answers everything, then a report count past its bytes
        hang_up,      // closes the connection at the first command, as btvirt does
    };
    explicit ScriptedController(Behaviour behaviour);
    ~ScriptedController();
    ScriptedController(const ScriptedController &) = delete;
    ScriptedController &operator=(const ScriptedController &) = delete;

    std::string hci() const { return "unix:" + path_; }

  private:
    void serve(int fd);

    Behaviour behaviour_;
    std::string path_;
    int listener_ = -1;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// The advertising data of a state report for device 0x134 in radio frame
// mode, scrambled with the key.
Bytes state_report_ad(const std::uint8_t key[4]);

// The sequence number in a scrambled body frame.
std::uint8_t sequence_of(const Bytes &frame, const std::uint8_t key[4]);

std::string hex(const Bytes &bytes);
Bytes unhex(const std::string &text);

// What btmon -r prints of a capture.
std::string btmon_reads(const std::string &capture);

// text split at its line ends, the last line kept without one.
std::vector<std::string> lines_of(const std::string &text);

} // namespace veltra::radio_test
