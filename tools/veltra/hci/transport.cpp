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

Status open_user_channel(const std::string &name, Transport &out) {
    unsigned short dev = 0;
    if (!parse_number(std::string_view(name).substr(3), dev) || dev == kHciDevNone) {
        return {"--hci " + name + ": expected hciN with N a number, /dev/ttyXXX or unix:PATH"};
    }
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

Status open_serial(const std::string &name, Transport &out) {
    std::string_view rest(name);
    bool rtscts = false;
    if (const auto comma = rest.find(','); comma != std::string_view::npos) {
        if (rest.substr(comma + 1) != "rtscts") {
            return {"--hci " + name + ": after the comma only rtscts is known"};
        }
        rtscts = true;
        rest = rest.substr(0, comma);
    }
    unsigned baud = 115200;
    std::string_view path = rest;
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        path = rest.substr(0, colon);
        if (!parse_number(rest.substr(colon + 1), baud) || baud_constant(baud) == 0) {
            return {"--hci " + name +
                    ": the baud rate must be one of 9600 to 3000000 that termios knows, such as "
                    "115200 or 1000000"};
        }
    }
    const std::string device(path);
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

Status open_unix(const std::string &name, Transport &out) {
    const std::string path = name.substr(5);
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        return {"--hci " + name + ": the socket path must have 1 to " +
                std::to_string(sizeof addr.sun_path - 1) + " characters"};
    }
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
    if (name.rfind("unix:", 0) == 0) return open_unix(name, out);
    if (name.rfind("/dev/", 0) == 0) return open_serial(name, out);
    if (name.rfind("hci", 0) == 0) return open_user_channel(name, out);
    return {"--hci " + name + ": expected hciN, /dev/ttyXXX[:BAUD][,rtscts] or unix:PATH"};
}

} // namespace veltra::hci
