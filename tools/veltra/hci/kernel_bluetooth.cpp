/*
 * Asks the Linux kernel about Bluetooth adapters through raw HCI sockets, /proc and sysfs. Each
 * socket starts in open_channel; mgmt_command then runs one request and its answer over a control
 * socket that the caller supplies. The adapter queries open a socket or directory of their own,
 * read what they need and close it before returning, so no state is shared and they can be called
 * in any order. They fold failures into an empty result, while mgmt_command reports them as text
 * in its Status.
 */
#include "kernel_bluetooth.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veltra::hci::kernel {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Handed to bind as raw bytes, so the order and width of the fields must stay as the kernel's HCI
// socket address has them.
struct SockaddrHci {
    sa_family_t family;
    unsigned short dev;
    unsigned short channel;
};

constexpr std::size_t kMgmtHeader = 6; // opcode, index, length: 16 bits each

// Built byte by byte, so p needs no alignment and the host's byte order does not matter: 03 0c
// gives 0x0C03. Two bytes must be readable at p.
std::uint16_t le16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Indexed by the status code itself, 0x00 to 0x14, so a new name may only go at the end.
constexpr const char *kMgmtStatusNames[] = {
    "Success",           "Unknown Command",       "Not Connected", "Failed",
    "Connect Failed",    "Authentication Failed", "Not Paired",    "No Resources",
    "Timeout",           "Already Connected",     "Busy",          "Rejected",
    "Not Supported",     "Invalid Parameters",    "Disconnected",  "Not Powered",
    "Cancelled",         "Invalid Index",         "RFKilled",      "Already Paired",
    "Permission Denied",
};

// The newline is dropped, so callers can compare with "1" or a bare program name. A file that
// cannot be opened, such as one of a process that has just ended, reads as an empty line.
std::string read_line(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

// The caller owns the descriptor returned and must close it.
int open_channel(Channel channel, unsigned short dev) {
    const int fd = socket(kAfBluetooth, SOCK_RAW | SOCK_CLOEXEC, kBtprotoHci);
    if (fd < 0) return -1;
    SockaddrHci addr{};
    addr.family = kAfBluetooth;
    addr.dev = dev;
    addr.channel = static_cast<unsigned short>(channel);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) < 0) {
        // close may overwrite errno, and callers choose their message by the value bind left.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// An empty Status means only that an answer came. The kernel may still have refused the command,
// so callers check reply.status as well.
Status mgmt_command(int control, unsigned short index, std::uint16_t opcode,
                    std::span<const std::uint8_t> params, milliseconds timeout, MgmtReply &reply) {
    // Little-endian header: Read Info for adapter 1 without parameters goes out as 04 00 01 00 00
    // 00.
    std::vector<std::uint8_t> packet{
        static_cast<std::uint8_t>(opcode),        static_cast<std::uint8_t>(opcode >> 8),
        static_cast<std::uint8_t>(index),         static_cast<std::uint8_t>(index >> 8),
        static_cast<std::uint8_t>(params.size()), static_cast<std::uint8_t>(params.size() >> 8)};
    packet.insert(packet.end(), params.begin(), params.end());
    if (send(control, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) {
        return {std::string("writing to the management interface: ") + std::strerror(errno)};
    }
    // Fixed once before the loop, so a stream of unrelated events cannot prolong the wait.
    const Clock::time_point deadline = Clock::now() + timeout;
    std::array<std::uint8_t, 1024> in{};
    while (true) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return {"no answer from the management interface within " +
                    std::to_string(timeout.count()) + " ms"};
        }
        pollfd p{control, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            return {std::string("waiting for the management interface: ") + std::strerror(errno)};
        }
        // Nothing ready or a signal: the top of the loop works out the time left and decides
        // whether to give up.
        if (ready <= 0) continue;
        const ssize_t n = recv(control, in.data(), in.size(), 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return {std::string("reading the management interface: ") + std::strerror(errno)};
        }
        const auto len = static_cast<std::size_t>(n);
        // Command Complete: opcode, status, parameters; Command Status:
        // opcode, status. Other events (devices found, settings) are not
        // the answer.
        if (len < kMgmtHeader + 3) continue;
        const std::uint16_t event = le16(in.data());
        // The adapter and opcode must match too, or the answer to another command could be taken
        // for this one.
        if ((event != kMgmtCommandComplete && event != kMgmtCommandStatus) ||
            le16(in.data() + 2) != index || le16(in.data() + kMgmtHeader) != opcode) {
            continue;
        }
        const std::size_t param_len = std::min<std::size_t>(le16(in.data() + 4), len - kMgmtHeader);
        reply.status = in[kMgmtHeader + 2];
        reply.params.assign(in.begin() + kMgmtHeader + 3, in.begin() + kMgmtHeader + param_len);
        return {};
    }
}

// 0x0A gives "0x0A Busy"; a code past the table, such as 0x15, keeps its number and gives "0x15
// Unknown status".
std::string mgmt_status_name(std::uint8_t status) {
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", status);
    const char *name =
        status < std::size(kMgmtStatusNames) ? kMgmtStatusNames[status] : "Unknown status";
    return std::string(code) + " " + name;
}

std::optional<std::uint32_t> current_settings(unsigned short index) {
    const int control = open_channel(Channel::control, kDevNone);
    if (control < 0) return std::nullopt;
    MgmtReply reply;
    const Status s = mgmt_command(control, index, kMgmtReadInfo, {}, milliseconds(1000), reply);
    close(control);
    // address 6, version 1, manufacturer 2, supported 4, current 4
    constexpr std::size_t kCurrent = 13;
    // The current settings take bytes 13 to 16, so at least 17 bytes of parameters must have come.
    if (!s || reply.status != 0 || reply.params.size() < kCurrent + 4) return std::nullopt;
    const std::uint8_t *p = reply.params.data() + kCurrent;
    std::uint32_t settings = 0;
    // Goes from the highest byte down: d1 0a 00 00 becomes 0x00000AD1, whose lowest bit says the
    // adapter is powered.
    for (int i = 3; i >= 0; --i)
        settings = settings << 8 | p[i];
    return settings;
}

std::string user_channel_holder(unsigned short index) {
    // A new monitor hears of every socket already open, user channels among
    // them: cookie 4, format 2 (1 for the user channel), version 3, flags
    // 4, then the length and the name of the program that opened it.
    const int monitor = open_channel(Channel::monitor, kDevNone);
    if (monitor < 0) return {};
    constexpr std::size_t kFormat = 4;
    constexpr std::size_t kNameLength = 13;
    std::string holder;
    std::array<std::uint8_t, 2048> in{};
    while (true) {
        // Takes only what is already queued. Without MSG_DONTWAIT the loop would block for new
        // traffic once the list of open sockets is read.
        const ssize_t n = recv(monitor, in.data(), in.size(), MSG_DONTWAIT);
        if (n <= 0) break;
        const auto len = static_cast<std::size_t>(n);
        // The name's length byte is read below, so the packet needs 6 + 13 + 1 = 20 bytes at
        // least.
        if (len < kMonitorHeader + kNameLength + 1) continue;
        const std::uint8_t *data = in.data() + kMonitorHeader;
        if (le16(in.data()) != kMonitorControlOpen || le16(in.data() + 2) != index ||
            le16(data + kFormat) != 0x0001) {
            continue;
        }
        // The claimed length is held to the bytes received: a packet of 36 bytes leaves room for a
        // name of 16. With several matches the last one stays.
        const std::size_t name_len =
            std::min<std::size_t>(data[kNameLength], len - kMonitorHeader - kNameLength - 1);
        holder.assign(reinterpret_cast<const char *>(data + kNameLength + 1), name_len);
        holder = holder.c_str(); // the name is padded with NULs
    }
    close(monitor);
    return holder;
}

bool bluetoothd_runs() {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (const dirent *entry = readdir(proc)) {
        // Only the folders of processes start with a digit; entries such as /proc/meminfo are
        // passed over.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        if (read_line(std::string("/proc/") + entry->d_name + "/comm") == "bluetoothd") {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

std::string rfkill_block(unsigned short index) {
    // The adapter's rfkill switch is the rfkillN under its sysfs folder.
    const std::string folder = "/sys/class/bluetooth/hci" + std::to_string(index);
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return {};
    std::string block;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("rfkill", 0) != 0) continue;
        // The hard block is looked at first because software cannot lift it, so it is the one to
        // report when both are set.
        if (read_line(folder + "/" + name + "/hard") == "1")
            block = "hard";
        else if (read_line(folder + "/" + name + "/soft") == "1")
            block = "soft";
    }
    closedir(dir);
    return block;
}

} // namespace veltra::hci::kernel
