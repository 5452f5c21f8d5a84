// The ways to reach a controller: the kernel's HCI user channel, a serial
// line and a Unix stream socket, all carrying H:4; and an adapter shared
// with the kernel.
#include "hci.hpp"
#include "kernel_bluetooth.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace veltra::hci {

namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

// The whole text must be a number that fits T: "12x", "-1" for an unsigned type and 70000 for an
// unsigned short are all refused. After a refusal value may already hold the digits read, so it
// must not be used.
template <class T> bool parse_number(std::string_view text, T &value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

constexpr std::string_view kSharedSuffix = ":shared";

// What the forms of a name give, once checked.
struct TransportName {
    // Has no default, so it may be read only after parse_name has returned an empty problem.
    enum class Kind { user_channel, shared, serial, unix_socket } kind;
    unsigned short dev = 0;
    std::string path; // the serial line's device or the socket's path
    unsigned baud = 115200;
    bool rtscts = false;
};

// Declared ahead because parse_name uses it to refuse rates that open_serial could not set.
speed_t baud_constant(unsigned baud);

// The problem with name's form, or empty with parsed filled in.
std::string parse_name(const std::string &name, TransportName &parsed) {
    if (name.rfind("unix:", 0) == 0) {
        parsed.kind = TransportName::Kind::unix_socket;
        parsed.path = name.substr(5);
        // One byte is kept back for the NUL that ends the path; open_unix copies the path without
        // checking its length again and depends on this limit.
        const std::size_t longest = sizeof(sockaddr_un{}.sun_path) - 1;
        if (parsed.path.empty() || parsed.path.size() > longest) {
            return "the socket path must have 1 to " + std::to_string(longest) + " characters";
        }
        return {};
    }
    if (name.rfind("/dev/", 0) == 0) {
        parsed.kind = TransportName::Kind::serial;
        std::string_view rest(name);
        // Taken apart from the back: /dev/ttyS0:1000000,rtscts loses ",rtscts" first, then
        // ":1000000", and /dev/ttyS0 is left as the path. The other way round, the comma would end
        // up in the baud rate.
        if (const auto comma = rest.find(','); comma != std::string_view::npos) {
            if (rest.substr(comma + 1) != "rtscts") return "after the comma only rtscts is known";
            parsed.rtscts = true;
            rest = rest.substr(0, comma);
        }
        if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
            // An empty rate, as in "/dev/ttyS0:", fails here as well; with no colon at all the
            // default of 115200 stays.
            if (!parse_number(rest.substr(colon + 1), parsed.baud) ||
                baud_constant(parsed.baud) == 0) {
                return "the baud rate must be one of 9600 to 3000000 that termios knows, such as "
                       "115200 or 1000000";
            }
            rest = rest.substr(0, colon);
        }
        parsed.path = std::string(rest);
        return {};
    }
    if (name.rfind("hci", 0) == 0) {
        std::string_view digits = std::string_view(name).substr(3);
        parsed.kind = TransportName::Kind::user_channel;
        // The suffix has to go before the number is parsed, since parse_number accepts nothing
        // after the digits: "0:shared" becomes "0".
        if (digits.ends_with(kSharedSuffix)) {
            parsed.kind = TransportName::Kind::shared;
            digits.remove_suffix(kSharedSuffix.size());
        }
        // 65535 fits the type but means "no adapter" to the kernel, so hci65534 is the highest
        // name accepted.
        if (!parse_number(digits, parsed.dev) || parsed.dev == kernel::kDevNone) {
            return "expected hciN or hciN:shared with N a number, /dev/ttyXXX or unix:PATH";
        }
        return {};
    }
    return "expected hciN, hciN:shared, /dev/ttyXXX[:BAUD][,rtscts] or unix:PATH";
}

std::string no_bluetooth(const std::string &name) {
    return name + ": this kernel has no Bluetooth support (address family not supported); "
                  "use a kernel with Bluetooth, or a serial or unix: transport";
}

std::string no_adapter(const std::string &name) {
    return name + ": no such adapter; `btmgmt info` lists the adapters";
}

std::string blocked(const std::string &name, unsigned short dev) {
    // No command lifts a hardware block, so only the other case suggests rfkill unblock.
    if (kernel::rfkill_block(dev) == "hard") {
        return name + ": the adapter is blocked by its hardware radio switch (rfkill hard block)";
    }
    return name + ": the adapter is blocked by rfkill; `rfkill unblock bluetooth`";
}

// Why the user channel is refused while the adapter is up: who has it.
std::string busy(const std::string &name, int error, unsigned short dev) {
    // The name has no suffix here, as only open_user_channel calls this, so hci0 becomes "--hci
    // hci0:shared".
    const std::string shared = "--hci " + name + std::string(kSharedSuffix);
    // The kernel hides an adapter held through the user channel from the
    // management interface, and answers EBUSY as for a powered one.
    const std::optional<std::uint32_t> settings = kernel::current_settings(dev);
    // Checked before the power state, which can only be read from settings that were returned.
    if (error == EUSERS || !settings) {
        const std::string holder = kernel::user_channel_holder(dev);
        return name + ": another program holds the adapter through the HCI user channel" +
               (holder.empty() ? std::string() : " (" + holder + ")") +
               "; it is free once that program ends";
    }
    const bool powered = (*settings & kernel::kSettingPowered) != 0;
    // With bluetoothd running, powering the adapter off is not enough advice: the message also
    // says to stop the daemon, or to share the adapter with it.
    if (kernel::bluetoothd_runs()) {
        return name + ": bluetoothd has the adapter" + (powered ? " powered on" : "") + "; use " +
               shared + " to share it with bluetoothd, or for this tool alone stop " +
               "bluetoothd and power the adapter off (`btmgmt -i " + name + " power off`)";
    }
    return name + ": the adapter is powered on; power it off with `btmgmt -i " + name +
           " power off` for this tool alone, or use " + shared;
}

// Binds the user channel and turns a refusal into advice by its errno. out is changed only on
// success.
Status open_user_channel(const std::string &name, unsigned short dev, Transport &out) {
    const int fd = kernel::open_channel(kernel::Channel::user, dev);
    if (fd < 0) {
        // Saved at once, because the calls that build the messages open files and sockets of their
        // own and may change errno.
        const int error = errno;
        switch (error) {
        case EAFNOSUPPORT:
            return {no_bluetooth(name)};
        case EBUSY:
        case EALREADY:
        case EUSERS:
            return {busy(name, error, dev)};
        case EPERM:
        case EACCES:
            return {name + ": the HCI user channel is not permitted; run as root or give the "
                           "tool cap_net_admin (setcap cap_net_admin+ep)"};
        case ENODEV:
            return {no_adapter(name)};
        case ERFKILL:
            return {blocked(name, dev)};
        default:
            return {name + ": cannot bind the HCI user channel: " + errno_text(error)};
        }
    }
    // The Transport owns the descriptor from here on; the move assignment first closes whatever
    // out held before.
    out = Transport(fd, name);
    return {};
}

// The adapter stays the kernel's: commands on the raw channel, events from
// the monitor, scanning through the management interface; all three need
// their capabilities.
Status open_shared(const std::string &name, unsigned short dev, Transport &out) {
    // Messages and the suggested btmgmt commands need the plain adapter name: hci0:shared becomes
    // hci0.
    const std::string adapter = name.substr(0, name.size() - kSharedSuffix.size());
    const std::string needs = "; shared mode needs root or cap_net_raw and cap_net_admin "
                              "(setcap cap_net_raw,cap_net_admin+ep)";
    // The error comes in as an argument because callers close other descriptors before calling
    // this, which may change errno.
    const auto fail = [&](const char *what, int error) -> Status {
        if (error == EAFNOSUPPORT) return {no_bluetooth(name)};
        if (error == ENODEV) return {no_adapter(adapter)};
        if (error == EPERM || error == EACCES)
            return {name + ": " + what + " not permitted" + needs};
        return {name + ": cannot open " + what + ": " + errno_text(error)};
    };
    // Only the raw channel is bound to the adapter; the monitor and control sockets are opened
    // with kDevNone and belong to no single one. Until the Transport exists, each failure must
    // close by hand what was opened before it.
    const int raw = kernel::open_channel(kernel::Channel::raw, dev);
    if (raw < 0) return fail("the raw HCI channel", errno);
    const int monitor = kernel::open_channel(kernel::Channel::monitor, kernel::kDevNone);
    if (monitor < 0) {
        const int error = errno;
        close(raw);
        return fail("the HCI monitor channel", error);
    }
    const int control = kernel::open_channel(kernel::Channel::control, kernel::kDevNone);
    if (control < 0) {
        const int error = errno;
        close(raw);
        close(monitor);
        return fail("the management interface", error);
    }
    // Takes over all three descriptors, so the returns below close them through its destructor.
    Transport transport = Transport::shared(raw, monitor, control, dev, name);
    const std::optional<std::uint32_t> settings = kernel::current_settings(dev);
    if (!settings) {
        // The kernel hides an adapter held through the user channel.
        const std::string holder = kernel::user_channel_holder(dev);
        return {adapter + ": another program holds the adapter through the HCI user channel" +
                (holder.empty() ? std::string() : " (" + holder + ")") +
                ", so it cannot be shared; it is free once that program ends"};
    }
    // A block by rfkill is reported first, since the advice to power the adapter on would not help
    // while it lasts.
    if ((*settings & kernel::kSettingPowered) == 0) {
        if (!kernel::rfkill_block(dev).empty()) return {blocked(adapter, dev)};
        return {adapter + ": the adapter is powered off; shared mode uses it as bluetoothd " +
                "has it and never powers it: `bluetoothctl power on` (or `btmgmt -i " + adapter +
                " power on`), or use --hci " + adapter + " for this tool alone"};
    }
    out = std::move(transport);
    return {};
}

// Turns a rate into the constant termios expects. 0 stands for an unknown rate, and parse_name
// rejects the name on it, so a rate added here is accepted there too.
speed_t baud_constant(unsigned baud) {
    switch (baud) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 500000:
        return B500000;
    case 921600:
        return B921600;
    case 1000000:
        return B1000000;
    case 1500000:
        return B1500000;
    case 2000000:
        return B2000000;
    case 3000000:
        return B3000000;
    default:
        return 0;
    }
}

Status open_serial(const std::string &device, unsigned baud, bool rtscts, Transport &out) {
    // O_NOCTTY keeps the line from becoming the controlling terminal of this process, where a
    // hangup on it could send the process a signal.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {device + ": cannot open the serial line: " + errno_text(errno)};
    termios tio{};
    // Also the test for a real terminal: it fails on other files, hence the wording of the
    // message.
    if (tcgetattr(fd, &tio) < 0) {
        const int error = errno;
        close(fd);
        return {device + ": not a serial line: " + errno_text(error)};
    }
    // H:4 is binary. Without raw mode the terminal layer would echo, wait for line ends and
    // translate or swallow certain byte values.
    cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, which a controller may not drive; CREAD turns the
    // receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    if (rtscts) {
        tio.c_cflag |= CRTSCTS;
    } else {
        // Cleared explicitly, because tio began as the line's current settings and an earlier user
        // may have left flow control on.
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
    // A blocking read returns as soon as one byte is there and has no timeout of its own.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, baud_constant(baud));
    cfsetospeed(&tio, baud_constant(baud));
    if (tcsetattr(fd, TCSANOW, &tio) < 0) {
        const int error = errno;
        close(fd);
        return {device + ": cannot set the line to raw " + std::to_string(baud) +
                " baud: " + errno_text(error)};
    }
    // Drops bytes queued before the new settings took effect, which could otherwise be taken for
    // the start of a packet.
    tcflush(fd, TCIOFLUSH);
    out = Transport(fd, device);
    return {};
}

Status open_unix(const std::string &name, const std::string &path, Transport &out) {
    sockaddr_un addr{};
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {name + ": cannot open a Unix socket: " + errno_text(errno)};
    addr.sun_family = AF_UNIX;
    // addr was zeroed and parse_name keeps the path shorter than sun_path, so a NUL follows the
    // copied bytes.
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0) {
        const int error = errno;
        close(fd);
        return {path + ": cannot connect: " + errno_text(error) +
                " (is the emulator or bridge running?)"};
    }
    out = Transport(fd, name);
    return {};
}

} // namespace

// Takes ownership of all three descriptors. The raw channel goes in as the main one; index is kept
// alongside for the adapter.
Transport Transport::shared(int raw, int monitor, int control, unsigned short index,
                            std::string name) {
    Transport t(raw, std::move(name));
    t.monitor_ = monitor;
    t.control_ = control;
    t.index_ = index;
    return t;
}

// The source is left with -1 in each descriptor, so its destructor closes nothing and each
// descriptor keeps a single owner.
Transport::Transport(Transport &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), monitor_(std::exchange(other.monitor_, -1)),
      control_(std::exchange(other.control_, -1)), index_(other.index_),
      name_(std::move(other.name_)) {}

Transport &Transport::operator=(Transport &&other) noexcept {
    // Without this check, moving an object onto itself would close its own descriptors.
    if (this != &other) {
        // What this object held must be closed before it is overwritten, or those descriptors
        // would leak.
        close_all();
        fd_ = std::exchange(other.fd_, -1);
        monitor_ = std::exchange(other.monitor_, -1);
        control_ = std::exchange(other.control_, -1);
        index_ = other.index_;
        name_ = std::move(other.name_);
    }
    return *this;
}

Transport::~Transport() {
    close_all();
}

// Each field is set to -1 after closing, so a second call, such as the destructor's, does not
// close a number the system may have given out again. The user channel, serial and Unix transports
// leave monitor_ and control_ unset.
void Transport::close_all() {
    for (int *fd : {&fd_, &monitor_, &control_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// Checks the form of the name first, so a mistyped one fails before any device is touched, then
// hands over to the opener for its kind.
Status open_transport(const std::string &name, Transport &out) {
    TransportName parsed;
    if (std::string problem = parse_name(name, parsed); !problem.empty()) {
        return {"--hci " + name + ": " + problem};
    }
    switch (parsed.kind) {
    case TransportName::Kind::unix_socket:
        return open_unix(name, parsed.path, out);
    case TransportName::Kind::serial:
        return open_serial(parsed.path, parsed.baud, parsed.rtscts, out);
    case TransportName::Kind::shared:
        return open_shared(name, parsed.dev, out);
    case TransportName::Kind::user_channel:
        break;
    }
    return open_user_channel(name, parsed.dev, out);
}

// Judges the form alone and opens nothing: hci7 passes even where no such adapter exists. An empty
// result means the name is well formed.
std::string transport_name_problem(const std::string &name) {
    TransportName parsed;
    return parse_name(name, parsed);
}

} // namespace veltra::hci
