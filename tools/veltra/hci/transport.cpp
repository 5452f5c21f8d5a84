// The three ways to reach a controller: the kernel's HCI user channel, a
// serial line and a Unix stream socket, all carrying H:4.
#include "hci.hpp"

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

// The kernel's Bluetooth socket interface, defined here rather than taken
// from libbluetooth's headers.
constexpr int kAfBluetooth = 31;
constexpr int kBtprotoHci = 1;
constexpr unsigned short kHciChannelUser = 1;
constexpr unsigned short kHciDevNone = 0xFFFF;

struct SockaddrHci {
    sa_family_t family;
    unsigned short dev;
    unsigned short channel;
};

std::string errno_text(int error) {
    return std::strerror(error);
}

template <class T> bool parse_number(std::string_view text, T &value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// What the three forms of a name give, once checked.
struct TransportName {
    enum class Kind { user_channel, serial, unix_socket } kind;
    unsigned short dev = 0;
    std::string path; // the serial line's device or the socket's path
    unsigned baud = 115200;
    bool rtscts = false;
};

speed_t baud_constant(unsigned baud);

// The problem with name's form, or empty with parsed filled in.
std::string parse_name(const std::string &name, TransportName &parsed) {
    if (name.rfind("unix:", 0) == 0) {
        parsed.kind = TransportName::Kind::unix_socket;
        parsed.path = name.substr(5);
        const std::size_t longest = sizeof(sockaddr_un{}.sun_path) - 1;
        if (parsed.path.empty() || parsed.path.size() > longest) {
            return "the socket path must have 1 to " + std::to_string(longest) + " characters";
        }
        return {};
    }
    if (name.rfind("/dev/", 0) == 0) {
        parsed.kind = TransportName::Kind::serial;
        std::string_view rest(name);
        if (const auto comma = rest.find(','); comma != std::string_view::npos) {
            if (rest.substr(comma + 1) != "rtscts") return "after the comma only rtscts is known";
            parsed.rtscts = true;
            rest = rest.substr(0, comma);
        }
        if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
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
        parsed.kind = TransportName::Kind::user_channel;
        if (!parse_number(std::string_view(name).substr(3), parsed.dev) ||
            parsed.dev == kHciDevNone) {
            return "expected hciN with N a number, /dev/ttyXXX or unix:PATH";
        }
        return {};
    }
    return "expected hciN, /dev/ttyXXX[:BAUD][,rtscts] or unix:PATH";
}

Status open_user_channel(const std::string &name, unsigned short dev, Transport &out) {
    const int fd = socket(kAfBluetooth, SOCK_RAW | SOCK_CLOEXEC, kBtprotoHci);
    if (fd < 0) {
        const int error = errno;
        if (error == EAFNOSUPPORT) {
            return {name + ": this kernel has no Bluetooth support (address family not supported); "
                           "use a kernel with Bluetooth, or a serial or unix: transport"};
        }
        return {name + ": cannot open an HCI socket: " + errno_text(error)};
    }
    SockaddrHci addr{};
    addr.family = kAfBluetooth;
    addr.dev = dev;
    addr.channel = kHciChannelUser;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0) {
        const int error = errno;
        close(fd);
        switch (error) {
        case EBUSY:
        case EALREADY:
            return {name +
                    ": the adapter is busy (powered on or held by bluetoothd); power it "
                    "off with `btmgmt -i " +
                    name + " power off`, or stop bluetoothd"};
        case EPERM:
        case EACCES:
            return {name + ": the HCI user channel is not permitted; run as root or give the "
                           "tool cap_net_admin (setcap cap_net_admin+ep)"};
        case ENODEV:
            return {name + ": no such adapter; `btmgmt info` lists the adapters"};
        case ERFKILL:
            return {name + ": the adapter is blocked by rfkill; `rfkill unblock bluetooth`"};
        default:
            return {name + ": cannot bind the HCI user channel: " + errno_text(error)};
        }
    }
    out = Transport(fd, name);
    return {};
}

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
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {device + ": cannot open the serial line: " + errno_text(errno)};
    termios tio{};
    if (tcgetattr(fd, &tio) < 0) {
        const int error = errno;
        close(fd);
        return {device + ": not a serial line: " + errno_text(error)};
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (rtscts) {
        tio.c_cflag |= CRTSCTS;
    } else {
        tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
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
    tcflush(fd, TCIOFLUSH);
    out = Transport(fd, device);
    return {};
}

Status open_unix(const std::string &name, const std::string &path, Transport &out) {
    sockaddr_un addr{};
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {name + ": cannot open a Unix socket: " + errno_text(errno)};
    addr.sun_family = AF_UNIX;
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

Transport::Transport(Transport &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

Transport &Transport::operator=(Transport &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
    }
    return *this;
}

Transport::~Transport() {
    if (fd_ >= 0) close(fd_);
}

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
    case TransportName::Kind::user_channel:
        break;
    }
    return open_user_channel(name, parsed.dev, out);
}

std::string transport_name_problem(const std::string &name) {
    TransportName parsed;
    return parse_name(name, parsed);
}

} // namespace veltra::hci
