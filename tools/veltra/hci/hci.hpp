// The tool's HCI layer: a Bluetooth controller spoken to in H:4 over a file
// descriptor, enough to advertise given advertising data and to scan
// passively. It links only the C and C++ standard libraries.
//
// Every operation returns a Status: empty on success, otherwise a sentence
// that names the command and, when the controller refused it, the HCI status
// code and its name. A Controller owns its transport and closes it; reports
// handed to a callback point into the controller's receive buffer and are
// valid only during the call, which must not call the controller back.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace veltra::hci {

// Empty on success, or what went wrong in words.
struct [[nodiscard]] Status {
    std::string error;
    int hci_status = -1; // the controller's status code when it refused a command

    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

// An open way to a controller, closed on destruction: a byte stream of
// H:4 both ways, or an adapter shared with the kernel, where commands go out
// on the raw HCI channel, what the adapter says comes in on the monitor
// channel, and scanning is asked of the management interface.
class Transport {
  public:
    Transport() = default;
    Transport(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    // Shared adapter index: the raw, monitor and control sockets, all owned.
    static Transport shared(int raw, int monitor, int control, unsigned short index,
                            std::string name);
    Transport(Transport &&other) noexcept;
    Transport &operator=(Transport &&other) noexcept;
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;
    ~Transport();

    // Where commands go, and where events come from unless shared.
    int fd() const { return fd_; }
    const std::string &name() const { return name_; }
    bool is_shared() const { return monitor_ >= 0; }
    // Shared only: the monitor and control sockets, the adapter's index.
    int monitor() const { return monitor_; }
    int control() const { return control_; }
    unsigned short index() const { return index_; }

  private:
    void close_all();

    int fd_ = -1;
    int monitor_ = -1;
    int control_ = -1;
    unsigned short index_ = 0;
    std::string name_;
};

// Opens what --hci names: "hciN" (the kernel's HCI user channel, the
// adapter the tool's alone), "hciN:shared" (the adapter as bluetoothd has
// it, see Transport), "/dev/ttyXXX[:BAUD][,rtscts]" (H:4 on a serial line,
// default 115200 baud) or "unix:PATH" (H:4 on a Unix stream socket). A
// failure says its cause and the fix.
Status open_transport(const std::string &name, Transport &out);

// What is wrong with the form of a transport name, before anything is
// opened ("expected hciN with N a number, ..."); empty when it has one of
// the three forms.
std::string transport_name_problem(const std::string &name);

// The status code's name, such as "Unknown HCI Command" for 0x01.
std::string status_name(std::uint8_t status);

// One advertisement from a legacy or an extended advertising report.
struct Report {
    bool extended = false;
    std::uint16_t event_type = 0;     // legacy: 0 to 4; extended: the property bits
    std::uint8_t addr_type = 0;       // 0 public, 1 random, 2 and 3 resolved identities
    std::array<std::uint8_t, 6> addr; // least significant byte first
    std::int8_t rssi = 0;             // dBm; 127 when the controller does not know
    const std::uint8_t *data = nullptr;
    std::size_t data_len = 0;
};
using ReportHandler = std::function<void(const Report &)>;

// Which set of LE advertising and scanning commands to use.
enum class CommandSet { automatic, legacy, extended };

struct SetupOptions {
    bool reset = true;
    CommandSet commands = CommandSet::automatic;
};

struct Advertising {
    std::vector<std::uint8_t> data;  // at most 31 bytes of advertising data
    std::uint8_t channel_map = 0x07; // bit 0 channel 37, bit 1 38, bit 2 39
    std::chrono::milliseconds interval{100};
    bool random_address = false; // own address: the static random one set below
};

struct Scanning {
    std::chrono::milliseconds interval{100};
    std::chrono::milliseconds window{100};
};

// What goes across the transport, for a capture: the H:4 packet, type byte
// first, and whether the controller sent it.
using TrafficObserver =
    std::function<void(const std::uint8_t *packet, std::size_t len, bool from_controller)>;

class Controller {
  public:
    explicit Controller(Transport transport);
    ~Controller();
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    // How long each command waits for its Command Complete or Status.
    void set_timeout(std::chrono::milliseconds timeout);
    void set_observer(TrafficObserver observer);
    const std::string &name() const;

    // Reset, event masks, and the choice of command set: automatic follows
    // the supported commands, and turns to the extended set when the
    // controller refuses a legacy command with Command Disallowed (as one
    // does once it has been used with extended commands); extended is used
    // even when the controller does not list it (some do not).
    Status setup(const SetupOptions &options);
    bool extended() const;

    // 6 bytes, least significant first; the top two bits of the last byte
    // must be set for a static random address.
    Status set_random_address(const std::array<std::uint8_t, 6> &addr);

    // Non-connectable, non-scannable advertising with legacy PDUs (in either
    // command set, so that the data stays on the primary channels).
    Status start_advertising(const Advertising &advertising);
    Status stop_advertising();

    // Passive scanning with the controller's duplicate filter off; reports
    // go to the handler from within wait_for_reports (and from any command
    // issued while scanning).
    Status start_scanning(const Scanning &scanning, ReportHandler handler);
    Status stop_scanning();

    // Handles what arrives for up to the given time, or until stop() is
    // called (from a signal handler too). Returns early with an error only.
    Status wait_for_reports(std::chrono::milliseconds duration);
    // Async-signal-safe and safe from any thread: makes the running
    // wait_for_reports return, or the next one when none runs.
    void stop();

    // Sends one command and waits for its completion; on success ret holds
    // the return parameters after the status byte. For the layer's own use
    // and for commands it does not wrap.
    Status command(std::uint16_t opcode, std::span<const std::uint8_t> params = {},
                   std::vector<std::uint8_t> *ret = nullptr);

  private:
    Status advertise(const Advertising &advertising);
    Status scan_with(const Scanning &scanning, const ReportHandler &handler);
    Status setup_shared(const SetupOptions &options);
    Status scan_shared();
    bool switch_to_extended(const Status &refused);

    struct State;
    std::unique_ptr<State> state_;
};

// Opcodes: OGF in the top 6 bits, OCF in the rest.
constexpr std::uint16_t opcode(std::uint16_t ogf, std::uint16_t ocf) {
    return static_cast<std::uint16_t>(ogf << 10 | ocf);
}

// The name of a command the layer uses, such as "LE Set Advertising Enable",
// or its opcode in hex.
std::string command_name(std::uint16_t opcode);

} // namespace veltra::hci
