// Commands and their completions, set-up, advertising and scanning.
#include "events.hpp"
#include "hci.hpp"
#include "kernel_bluetooth.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veltra::hci {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Legacy and extended commands for the same job are separate opcodes, and State's extended flag
// decides which family is sent. A controller does not accept a mix of the two between resets.
constexpr std::uint16_t kReset = opcode(0x03, 0x0003);
constexpr std::uint16_t kSetEventMask = opcode(0x03, 0x0001);
constexpr std::uint16_t kReadLocalCommands = opcode(0x04, 0x0002);
constexpr std::uint16_t kLeReadLocalFeatures = opcode(0x08, 0x0003);
constexpr std::uint16_t kLeReadAdvSets = opcode(0x08, 0x003B);
constexpr std::uint16_t kLeRemoveAdvSet = opcode(0x08, 0x003C);
constexpr std::uint16_t kLeSetEventMask = opcode(0x08, 0x0001);
constexpr std::uint16_t kLeSetRandomAddress = opcode(0x08, 0x0005);
constexpr std::uint16_t kLeSetAdvParams = opcode(0x08, 0x0006);
constexpr std::uint16_t kLeSetAdvData = opcode(0x08, 0x0008);
constexpr std::uint16_t kLeSetAdvEnable = opcode(0x08, 0x000A);
constexpr std::uint16_t kLeSetScanParams = opcode(0x08, 0x000B);
constexpr std::uint16_t kLeSetScanEnable = opcode(0x08, 0x000C);
constexpr std::uint16_t kLeSetAdvSetRandomAddress = opcode(0x08, 0x0035);
constexpr std::uint16_t kLeSetExtAdvParams = opcode(0x08, 0x0036);
constexpr std::uint16_t kLeSetExtAdvData = opcode(0x08, 0x0037);
constexpr std::uint16_t kLeSetExtAdvEnable = opcode(0x08, 0x0039);
constexpr std::uint16_t kLeSetExtScanParams = opcode(0x08, 0x0041);
constexpr std::uint16_t kLeSetExtScanEnable = opcode(0x08, 0x0042);

// The default event mask with LE Meta (bit 61) added.
constexpr std::uint64_t kEventMask = 0x20001FFFFFFFFFFFULL;
// A bit's number is the LE subevent code less one: advertising reports are subevent 0x02, extended
// ones 0x0D.
constexpr std::uint64_t kLeAdvertisingReportBit = 1ULL << 1;
constexpr std::uint64_t kLeExtendedAdvertisingReportBit = 1ULL << 12;

// Supported-commands bits (octet, bit) of the extended set's first commands.
constexpr std::size_t kExtAdvParamsOctet = 36;
constexpr unsigned kExtAdvParamsBit = 1;
constexpr std::size_t kExtScanParamsOctet = 37;
constexpr unsigned kExtScanParamsBit = 5;

// LE feature bit 12: the kernel advertises with the extended commands when
// the controller has it, and a controller refuses the other set (0x0C).
constexpr std::size_t kLeExtAdvFeatureOctet = 1;
// Octet 1, bit 4 is feature bit 1 * 8 + 4 = 12.
constexpr unsigned kLeExtAdvFeatureBit = 4;

constexpr std::uint8_t kAdvNonconnInd = 0x03;
// Only the legacy-PDU bit is set, so the extended commands also send the plain non-connectable,
// non-scannable advertisement that older receivers can hear.
constexpr std::uint16_t kLegacyNonconnProperties = 0x0010;
// Command Disallowed. On a legacy command this is the sign that the controller wants the extended
// set, see switch_to_extended().
constexpr std::uint8_t kDisallowed = 0x0C;
constexpr std::size_t kLegacyDataMax = 31;
constexpr std::size_t kMaxParams = 255;
constexpr std::size_t kReadChunk = 4096;

// Intervals in 0.625 ms units, as the commands take them.
constexpr long kIntervalMinMs = 20;    // 0x0020
constexpr long kIntervalMaxMs = 10240; // 0x4000
constexpr long kScanIntervalMinMs = 3; // 0x0004 is 2.5 ms
constexpr long kScanIntervalMaxMs = 10240;

// Multiplying by 8/5 is dividing by 0.625, rounded down: 20 ms gives 32 (0x0020), 10240 ms gives
// 16384 (0x4000), and 3 ms gives 4, the smallest scan value. Callers check the range first, so the
// result fits the two-byte fields.
std::uint32_t units(milliseconds ms) {
    return static_cast<std::uint32_t>(ms.count() * 8 / 5);
}

// A command's parameters, written in order into fixed room (the largest
// command here takes 35 bytes; nothing past the room is ever written).
class Params {
  public:
    Params &u8(std::uint8_t value) { return le(value, 1); }
    // HCI parameters go out lowest byte first: the value 160 in two bytes is A0 00.
    Params &le(std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            if (len_ < bytes_.size()) bytes_[len_] = static_cast<std::uint8_t>(value >> (8 * i));
            ++len_;
        }
        return *this;
    }
    Params &zeros(std::size_t n) { return le(0, n); }
    Params &raw(std::span<const std::uint8_t> data) {
        for (const std::uint8_t byte : data)
            u8(byte);
        return *this;
    }
    // The view points into this object. Calls such as command(op, Params().u8(1).span()) are fine
    // because the temporary lives until the whole call has returned; keeping the span longer is
    // not.
    std::span<const std::uint8_t> span() const {
        return {bytes_.data(), std::min(len_, bytes_.size())};
    }

  private:
    std::array<std::uint8_t, 64> bytes_{};
    std::size_t len_ = 0;
};

} // namespace

// What the controller's methods share: the link, the choice of command set, what is running now,
// and the means to stop a wait. Incoming bytes pass from read() through chunk into reader, come
// out of next_packet() as whole packets, and are taken apart by next_event(), which gives reports
// to handler. Both command() and wait_for_reports() read this way, so reports reach the handler
// during either.
struct Controller::State {
    Transport transport;
    H4Reader reader;
    milliseconds timeout{2000};
    TrafficObserver observer;
    ReportHandler handler;
    bool extended = false;
    bool advertising = false;
    bool scanning = false;
    bool have_random = false;
    bool may_switch = false; // automatic choice, still on the legacy set
    // A shared adapter's extended advertising set: one of the controller's
    // the kernel leaves alone (it numbers its own from 0 up); 0 otherwise.
    std::uint8_t adv_handle = 0;
    // Set as soon as the controller accepts the set's parameters, so the destructor removes the
    // set even if a later step of advertise() failed.
    bool adv_set_made = false;
    std::optional<std::uint16_t> adv_monitor; // shared: the scan asked of the kernel
    std::array<std::uint8_t, 6> random{};
    // The flag is the stop request itself; the wake pipe only gets poll() to return so that the
    // flag is looked at.
    std::atomic<bool> stopped{false};
    int wake[2] = {-1, -1};
    std::uint8_t chunk[kReadChunk];

    // Has a meaning only when the Status returned with it is a success. A timeout or a stop is not
    // an error at this level, so callers must look at it before they use the packet or event.
    enum class Got { packet, timeout, stopped };

    // The next whole H:4 packet before the deadline.
    Status next_packet(Clock::time_point deadline, bool stoppable, const std::uint8_t *&packet,
                       std::size_t &len, Got &got) {
        std::string error;
        while (true) {
            // The reader is emptied before anything else, since one read may have brought several
            // packets. Packets already received are therefore delivered even after the deadline or
            // a stop request.
            const H4Reader::Next next = reader.next(packet, len, error);
            if (next == H4Reader::Next::garbage) return {transport.name() + ": " + error};
            if (next == H4Reader::Next::packet) {
                if (observer) observer(packet, len, true);
                got = Got::packet;
                return {};
            }
            // A stop ends one wait: the current one, or the next when none runs.
            if (stoppable && stopped.exchange(false)) {
                got = Got::stopped;
                return {};
            }
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                got = Got::timeout;
                return {};
            }
            // On a shared adapter the events are read from the monitor channel, while send() still
            // writes commands to fd().
            const int in = transport.is_shared() ? transport.monitor() : transport.fd();
            // If the pipe could not be made, wake[0] is -1, and poll() ignores a negative
            // descriptor.
            pollfd fds[2] = {{in, POLLIN, 0}, {wake[0], POLLIN, 0}};
            // The time left was rounded down to whole milliseconds, so one is added: with 4.7 ms
            // left, left is 4 and the wait may last 5. Without it the loop would wake shortly
            // before the deadline.
            const int ready = poll(fds, stoppable ? 2 : 1, static_cast<int>(left) + 1);
            if (ready < 0) {
                // Going round again works out the time left anew, so signals do not stretch the
                // wait.
                if (errno == EINTR) continue;
                return {transport.name() + ": waiting for the controller: " + std::strerror(errno)};
            }
            // The bytes must be taken out, or the pipe would stay readable and later polls would
            // return at once. The flag is then seen at the top of the loop.
            if (stoppable && (fds[1].revents & POLLIN) != 0) drain_wake();
            // A hang-up or error goes on to read(), which gives the actual reason. When nothing is
            // ready, the deadline check above decides.
            if (ready == 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = read(in, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                if (errno == ECONNRESET && emulated()) return {emulator_closed()};
                return {transport.name() +
                        ": reading from the controller: " + std::strerror(errno)};
            }
            if (n == 0 && emulated()) return {emulator_closed()};
            if (n == 0) return {transport.name() + ": the controller closed the connection"};
            // Monitor packets carry their own header, so they must not go to the H:4 reader as
            // they are.
            if (transport.is_shared()) {
                if (Status s = from_monitor(static_cast<std::size_t>(n)); !s) return s;
                continue;
            }
            reader.feed(chunk, static_cast<std::size_t>(n));
        }
    }

    bool emulated() const { return transport.name().rfind("unix:", 0) == 0; }
    std::string emulator_closed() const {
        return transport.name() +
               ": the emulator closed the connection (btvirt ends a controller whose "
               "first reset fails, as it does without the kernel's AF_ALG crypto sockets)";
    }

    // One monitor packet: the shared adapter's events go on as H:4, the
    // rest of the machine's traffic is not ours.
    Status from_monitor(std::size_t len) {
        if (len < kernel::kMonitorHeader) return {};
        const std::uint16_t op = static_cast<std::uint16_t>(chunk[0] | chunk[1] << 8);
        const std::uint16_t index = static_cast<std::uint16_t>(chunk[2] | chunk[3] << 8);
        // The monitor channel carries every adapter's traffic. This check comes before those for
        // removal and power-off, so that another adapter going away does not end this one's work.
        if (index != transport.index()) return {};
        if (op == kernel::kMonitorDelIndex) return {transport.name() + ": the adapter went away"};
        if (op == kernel::kMonitorCloseIndex) {
            return {transport.name() + ": the adapter was powered off"};
        }
        if (op != kernel::kMonitorEventPacket) return {};
        // The monitor names the packet kind in its header and leaves out the H:4 type byte, so one
        // is fed in front: an event starting 0E 04 reaches the reader as 04 0E 04.
        const std::uint8_t type = kH4Event;
        reader.feed(&type, 1);
        reader.feed(chunk + kernel::kMonitorHeader, len - kernel::kMonitorHeader);
        return {};
    }

    // A management command on the shared adapter; fails on a refusal.
    Status mgmt(std::uint16_t op, const char *what, std::span<const std::uint8_t> params,
                std::vector<std::uint8_t> *ret = nullptr) {
        kernel::MgmtReply reply;
        if (Status s = kernel::mgmt_command(transport.control(), transport.index(), op, params,
                                            timeout, reply);
            !s)
            return {std::string(what) + ": " + s.error};
        // The management status travels in the same Status field as an HCI status, but the two
        // number spaces differ. It cannot set off a change of command set, because setup_shared()
        // clears may_switch.
        if (reply.status != 0) {
            return {std::string(what) + " failed: " + kernel::mgmt_status_name(reply.status),
                    reply.status};
        }
        if (ret != nullptr) *ret = std::move(reply.params);
        return {};
    }

    void drain_wake() {
        std::uint8_t bytes[64];
        // The pipe is non-blocking, so the loop ends with an error from read() once it is empty.
        while (read(wake[0], bytes, sizeof bytes) > 0) {}
    }

    // The next event, taken apart, with its reports handed on.
    Status next_event(Clock::time_point deadline, bool stoppable, Event &event, Got &got) {
        while (true) {
            const std::uint8_t *packet = nullptr;
            std::size_t len = 0;
            // A timeout or stop returns here as a success with event left as it was.
            if (Status s = next_packet(deadline, stoppable, packet, len, got);
                !s || got != Got::packet)
                return s;
            if (packet[0] != kH4Event) continue; // data packets are not ours
            // The type byte is stripped, as parse_event() takes the event alone. The handler is
            // called from inside it, before this method returns.
            const std::string problem = parse_event(packet + 1, len - 1, event, handler);
            if (!problem.empty()) return {transport.name() + ": " + problem};
            return {};
        }
    }

    Status send(const std::uint8_t *packet, std::size_t len) {
        // The observer sees a command before it is written, so in a capture it stands ahead of its
        // answer.
        if (observer) observer(packet, len, false);
        std::size_t done = 0;
        while (done < len) {
            // A peer that has gone must give an error here, not SIGPIPE.
            ssize_t n = ::send(transport.fd(), packet + done, len - done, MSG_NOSIGNAL);
            // send() works on sockets only; a transport that is another kind of descriptor is
            // written with write(). A short write of either kind is carried on from done.
            if (n < 0 && errno == ENOTSOCK) n = write(transport.fd(), packet + done, len - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return {std::strerror(errno)};
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    }
};

Controller::Controller(Transport transport) : state_(std::make_unique<State>()) {
    state_->transport = std::move(transport);
    // Non-blocking at both ends: stop() must not hang on a full pipe, nor drain_wake() on an empty
    // one. If the pipe cannot be made, stop() still sets its flag, which is noticed when a wait
    // next goes round its loop.
    if (pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) < 0) state_->wake[0] = state_->wake[1] = -1;
}

Controller::~Controller() {
    if (state_->transport.is_shared()) {
        // Give back what was borrowed; the adapter stays on, as it was.
        if (state_->advertising) (void)stop_advertising();
        if (state_->adv_set_made)
            (void)command(kLeRemoveAdvSet, Params().u8(state_->adv_handle).span());
        if (state_->scanning) (void)stop_scanning();
    }
    for (const int fd : state_->wake) {
        if (fd >= 0) close(fd);
    }
}

void Controller::set_timeout(milliseconds timeout) {
    state_->timeout = timeout;
}
void Controller::set_observer(TrafficObserver observer) {
    state_->observer = std::move(observer);
}
const std::string &Controller::name() const {
    return state_->transport.name();
}
bool Controller::extended() const {
    return state_->extended;
}

void Controller::stop() {
    // The flag goes up before the byte is written. The other way round, a waiter could drain the
    // pipe, find no request, and sleep on until its deadline.
    state_->stopped.store(true);
    if (state_->wake[1] >= 0) {
        const std::uint8_t byte = 1;
        // A failed write is harmless when the pipe is full, because it is then readable already
        // and the waiter wakes.
        [[maybe_unused]] const ssize_t n = write(state_->wake[1], &byte, 1);
    }
}

Status Controller::command(std::uint16_t op, std::span<const std::uint8_t> params,
                           std::vector<std::uint8_t> *ret) {
    const std::string what = command_name(op);
    if (params.size() > kMaxParams) {
        return {what + ": " + std::to_string(params.size()) +
                " parameter bytes do not fit a command (255 at most)"};
    }
    // Packet type, opcode low byte first, parameter count, then the parameters. Enabling a legacy
    // scan (opcode 0x200C) with parameters 01 00 is sent as 01 0C 20 02 01 00.
    std::array<std::uint8_t, 4 + kMaxParams> packet{
        kH4Command, static_cast<std::uint8_t>(op & 0xFF), static_cast<std::uint8_t>(op >> 8),
        static_cast<std::uint8_t>(params.size())};
    std::copy(params.begin(), params.end(), packet.begin() + 4);
    if (Status s = state_->send(packet.data(), 4 + params.size()); !s) {
        return {what + ": cannot write to " + name() + ": " + s.error};
    }
    // One deadline covers the whole wait for the answer, so a steady stream of reports cannot keep
    // it going for ever.
    const Clock::time_point deadline = Clock::now() + state_->timeout;
    while (true) {
        Event event;
        State::Got got = State::Got::packet;
        // This wait is not stoppable, so a stop() made meanwhile stays pending and ends the next
        // wait_for_reports() instead.
        if (Status s = state_->next_event(deadline, false, event, got); !s) {
            return {what + ": " + s.error};
        }
        if (got == State::Got::timeout) {
            return {what + ": no answer from the controller on " + name() + " within " +
                    std::to_string(state_->timeout.count()) + " ms"};
        }
        // Either kind of event can answer a command, and a refusal may come as a command status.
        // Anything else is passed over here, its reports already handed on by next_event().
        const bool ours = event.opcode == op && (event.kind == Event::Kind::command_complete ||
                                                 event.kind == Event::Kind::command_status);
        if (!ours) continue;
        if (event.status != 0) {
            std::string message = what + " failed: " + status_name(event.status);
            // The hint is left out while may_switch is set, because the caller then reacts to this
            // refusal by trying the extended commands.
            if (event.status == kDisallowed && !state_->extended && !state_->may_switch) {
                message += " (a controller once used with extended commands refuses legacy "
                           "ones until it is reset)";
            }
            return {message, event.status};
        }
        if (ret != nullptr) ret->assign(event.ret, event.ret + event.ret_len);
        return {};
    }
}

Status Controller::setup(const SetupOptions &options) {
    if (state_->transport.is_shared()) return setup_shared(options);
    if (options.reset) {
        if (Status s = command(kReset); !s) return s;
        // A reset ends both in the controller, so the flags follow; otherwise the next start would
        // first try to stop something that is not running.
        state_->advertising = state_->scanning = false;
    }
    // Reports arrive as LE Meta events, which the controller's default mask leaves out.
    if (Status s = command(kSetEventMask, Params().le(kEventMask, 8).span()); !s) return s;

    std::vector<std::uint8_t> supported;
    if (Status s = command(kReadLocalCommands, {}, &supported); !s) return s;
    const auto has = [&](std::size_t octet, unsigned bit) {
        // An octet beyond the end of the answer counts as not supported.
        return octet < supported.size() && (supported[octet] >> bit & 1) != 0;
    };
    // Both are required because the single extended flag governs advertising and scanning alike.
    const bool can_extend =
        has(kExtAdvParamsOctet, kExtAdvParamsBit) && has(kExtScanParamsOctet, kExtScanParamsBit);
    switch (options.commands) {
    case CommandSet::automatic:
        state_->extended = can_extend;
        break;
    case CommandSet::legacy:
        state_->extended = false;
        break;
    case CommandSet::extended:
        state_->extended = true;
        break;
    }
    // Set when the choice was left open and the supported-commands bits spoke for legacy. If the
    // controller then refuses a legacy command, the bits were misleading and one change to
    // extended is allowed.
    state_->may_switch = options.commands == CommandSet::automatic && !state_->extended;

    std::uint64_t le_mask = kLeAdvertisingReportBit;
    // The extended report bit also goes in when legacy was chosen automatically, so a later switch
    // needs no new mask: the value is then 0x1002. It is 0x0002 only when the caller asks for
    // legacy and the controller lacks the extended commands.
    if (can_extend || options.commands != CommandSet::legacy) {
        le_mask |= kLeExtendedAdvertisingReportBit;
    }
    return command(kLeSetEventMask, Params().le(le_mask, 8).span());
}

// A shared adapter is set up already, and stays as the kernel has it: no
// reset, no event masks, and the advertising commands the kernel uses.
Status Controller::setup_shared(const SetupOptions &options) {
    std::vector<std::uint8_t> features;
    if (Status s = command(kLeReadLocalFeatures, {}, &features); !s) return s;
    const bool kernel_extends = kLeExtAdvFeatureOctet < features.size() &&
                                (features[kLeExtAdvFeatureOctet] >> kLeExtAdvFeatureBit & 1) != 0;
    // Left to itself the choice follows the kernel, since mixing command sets on one adapter gets
    // one side refused. An explicit choice is taken as given.
    state_->extended = options.commands == CommandSet::automatic
                           ? kernel_extends
                           : options.commands == CommandSet::extended;
    state_->may_switch = false;
    if (!state_->extended) return {};
    std::vector<std::uint8_t> sets;
    if (Status s = command(kLeReadAdvSets, {}, &sets); !s) return s;
    // The first byte of the answer is how many advertising sets the controller supports.
    if (sets.empty() || sets[0] < 2) {
        return {name() + ": the controller has one advertising set, and it is the kernel's"};
    }
    // The highest handle is the furthest from the kernel's own: with 4 sets this is handle 3.
    state_->adv_handle = static_cast<std::uint8_t>(sets[0] - 1);
    return {};
}

Status Controller::set_random_address(const std::array<std::uint8_t, 6> &addr) {
    if (state_->transport.is_shared() && !state_->extended) {
        return {name() + ": a random address with the legacy commands would be the kernel's "
                         "own too; shared mode takes one only with extended advertising"};
    }
    // The address is kept on the legacy path too, so that advertise() can give it to the extended
    // set after a switch.
    state_->random = addr;
    state_->have_random = true;
    // The extended set takes it per advertising set, once the set exists.
    if (state_->extended) return {};
    return command(kLeSetRandomAddress, addr);
}

// Whether a legacy command's refusal means the controller wants the
// extended set; switches to it if so.
bool Controller::switch_to_extended(const Status &refused) {
    if (!state_->may_switch || refused.hci_status != kDisallowed) return false;
    // Cleared first, so a start is repeated once at most, whatever the second attempt returns.
    state_->may_switch = false;
    state_->extended = true;
    return true;
}

Status Controller::start_advertising(const Advertising &adv) {
    Status s = advertise(adv);
    if (!s && switch_to_extended(s)) s = advertise(adv);
    // An accepted legacy start settles the matter: a later refusal has some other cause and must
    // not change the command set.
    if (s) state_->may_switch = false;
    return s;
}

Status Controller::start_scanning(const Scanning &scan, ReportHandler handler) {
    // The handler is passed by reference rather than moved, as the second attempt needs it again.
    Status s = scan_with(scan, handler);
    if (!s && switch_to_extended(s)) s = scan_with(scan, handler);
    if (s) state_->may_switch = false;
    return s;
}

Status Controller::advertise(const Advertising &adv) {
    // The arguments are all checked before anything is sent, so a bad call leaves the advertising
    // that is running untouched.
    if (adv.data.size() > kLegacyDataMax) {
        return {"advertising data of " + std::to_string(adv.data.size()) +
                " bytes does not fit a legacy advertising PDU (31 at most)"};
    }
    if (adv.interval.count() < kIntervalMinMs || adv.interval.count() > kIntervalMaxMs) {
        return {"advertising interval " + std::to_string(adv.interval.count()) +
                " ms is outside 20 to 10240 ms"};
    }
    // The first half refuses a map with no channel, the second any bit above the three: 0x07
    // passes, 0x00 and 0x08 do not.
    if ((adv.channel_map & 0x07) == 0 || (adv.channel_map & ~0x07) != 0) {
        return {"channel map must name channels 37 to 39 only (bits 0 to 2), at least one"};
    }
    if (adv.random_address && !state_->have_random) {
        return {"advertising from a random address needs set_random_address first"};
    }
    // A controller refuses new parameters while advertising is enabled, so a running advertisement
    // is ended first.
    if (state_->advertising) {
        if (Status s = stop_advertising(); !s) return s;
    }
    // HCI's own address type: 0 is the public address, 1 the random one.
    const std::uint8_t own = adv.random_address ? 1 : 0;
    const std::uint32_t interval = units(adv.interval);
    const auto size = static_cast<std::uint8_t>(adv.data.size());
    if (!state_->extended) {
        // interval min and max, type, own address, peer address, channels, filter
        const Params p = Params()
                             .le(interval, 2)
                             .le(interval, 2)
                             .u8(kAdvNonconnInd)
                             .u8(own)
                             .zeros(7)
                             .u8(adv.channel_map)
                             .u8(0);
        if (Status s = command(kLeSetAdvParams, p.span()); !s) return s;
        Params data = Params().u8(size).raw(adv.data);
        data.zeros(kLegacyDataMax - adv.data.size());
        if (Status s = command(kLeSetAdvData, data.span()); !s) return s;
        if (Status s = command(kLeSetAdvEnable, Params().u8(1).span()); !s) return s;
        state_->advertising = true;
        return {};
    }
    // handle, properties, interval min and max, channels, own and peer
    // address, filter, TX power (no preference), primary PHY 1M, secondary
    // skip, secondary PHY 1M, SID, no scan request notification
    const std::uint8_t handle = state_->adv_handle;
    // These parameters come to 25 bytes. The intervals take three bytes each here, against two in
    // the legacy command.
    const Params p = Params()
                         .u8(handle)
                         .le(kLegacyNonconnProperties, 2)
                         .le(interval, 3)
                         .le(interval, 3)
                         .u8(adv.channel_map)
                         .u8(own)
                         .zeros(8)
                         .u8(0x7F)
                         .u8(1)
                         .u8(0)
                         .u8(1)
                         .zeros(2);
    if (Status s = command(kLeSetExtAdvParams, p.span()); !s) return s;
    // From here the set exists in the controller. That is why the random address comes only now:
    // it belongs to a set and is refused for one that does not exist.
    state_->adv_set_made = true;
    if (adv.random_address) {
        if (Status s =
                command(kLeSetAdvSetRandomAddress, Params().u8(handle).raw(state_->random).span());
            !s)
            return s;
    }
    // handle, complete data, no fragmenting, length, data
    const Params data = Params().u8(handle).u8(0x03).u8(0x01).u8(size).raw(adv.data);
    if (Status s = command(kLeSetExtAdvData, data.span()); !s) return s;
    // enable one set, its handle, no duration, no event limit
    if (Status s = command(kLeSetExtAdvEnable, Params().u8(1).u8(1).u8(handle).zeros(3).span()); !s)
        return s;
    state_->advertising = true;
    return {};
}

// The extended form names one set by its handle; a count of 0 would switch off every set, the
// kernel's included. If the command fails, advertising stays true, so the next start or the shared
// destructor tries again.
Status Controller::stop_advertising() {
    Status s = state_->extended
                   ? command(kLeSetExtAdvEnable,
                             Params().u8(0).u8(1).u8(state_->adv_handle).zeros(3).span())
                   : command(kLeSetAdvEnable, Params().u8(0).span());
    if (s) state_->advertising = false;
    return s;
}

Status Controller::scan_with(const Scanning &scan, const ReportHandler &handler) {
    // The window's upper limit follows from the interval's: a 100 ms interval takes windows from 3
    // to 100 ms.
    if (scan.interval.count() < kScanIntervalMinMs || scan.interval.count() > kScanIntervalMaxMs ||
        scan.window.count() < kScanIntervalMinMs || scan.window > scan.interval) {
        return {"scan window and interval must lie within 3 to 10240 ms, the window no longer "
                "than the interval"};
    }
    if (state_->scanning) {
        if (Status s = stop_scanning(); !s) return s;
    }
    // Installed before scanning is enabled, because reports can arrive while command() is still
    // waiting for the answer.
    state_->handler = handler;
    // The interval and window have been checked but go no further here: on a shared adapter the
    // kernel sets the scan timing.
    if (state_->transport.is_shared()) return scan_shared();
    const std::uint8_t own = state_->have_random ? 1 : 0;
    const std::uint32_t interval = units(scan.interval);
    const std::uint32_t window = units(scan.window);
    if (!state_->extended) {
        // passive, interval, window, own address, no filter
        const Params p = Params().u8(0).le(interval, 2).le(window, 2).u8(own).u8(0);
        // Parameters come before enabling, as a controller refuses to change them during a scan.
        if (Status s = command(kLeSetScanParams, p.span()); !s) return s;
        // enabled, duplicate filter off
        if (Status s = command(kLeSetScanEnable, Params().u8(1).u8(0).span()); !s) return s;
    } else {
        // own address, no filter, 1M PHY: passive, interval, window
        const Params p = Params().u8(own).u8(0).u8(0x01).u8(0).le(interval, 2).le(window, 2);
        if (Status s = command(kLeSetExtScanParams, p.span()); !s) return s;
        // enabled, duplicate filter off, no duration, no period
        if (Status s = command(kLeSetExtScanEnable, Params().u8(1).u8(0).zeros(4).span()); !s)
            return s;
    }
    state_->scanning = true;
    return {};
}

// The kernel scans for an advertisement monitor, passively and without its
// duplicate filter, and goes on with bluetoothd's discovery beside it; the
// monitor channel shows every report whole. (No pattern is matched unless
// the controller offloads monitors: one that fits any advertising data.)
Status Controller::scan_shared() {
    // pattern count; AD type, offset, length, 31 bytes of value
    const Params monitor = Params().u8(1).u8(0x01).u8(0).u8(1).zeros(31);
    std::vector<std::uint8_t> handle;
    if (Status s = state_->mgmt(kernel::kMgmtAddAdvPatternsMonitor,
                                "Add Advertisement Patterns Monitor", monitor.span(), &handle);
        !s)
        return s;
    // The answer is the monitor's handle, low byte first, which stop_scanning() needs to take the
    // monitor away again.
    if (handle.size() >= 2) {
        state_->adv_monitor = static_cast<std::uint16_t>(handle[0] | handle[1] << 8);
    }
    state_->scanning = true;
    return {};
}

Status Controller::stop_scanning() {
    if (state_->transport.is_shared()) {
        Status s;
        // With no monitor on record there is nothing to ask of the kernel; s stays a success and
        // the state is cleared. After a failed removal the handle is kept for another attempt.
        if (state_->adv_monitor) {
            s = state_->mgmt(kernel::kMgmtRemoveAdvMonitor, "Remove Advertisement Monitor",
                             Params().le(*state_->adv_monitor, 2).span());
        }
        if (s) {
            state_->adv_monitor.reset();
            state_->scanning = false;
        }
        return s;
    }
    // All zeros means disabled. The extended form has six bytes: enable, duplicate filter, and two
    // each for duration and period.
    Status s = state_->extended ? command(kLeSetExtScanEnable, Params().zeros(6).span())
                                : command(kLeSetScanEnable, Params().zeros(2).span());
    if (s) state_->scanning = false;
    return s;
}

Status Controller::wait_for_reports(milliseconds duration) {
    // The deadline is fixed once, so the number of reports heard does not lengthen the wait.
    const Clock::time_point deadline = Clock::now() + duration;
    while (true) {
        Event event;
        State::Got got = State::Got::packet;
        if (Status s = state_->next_event(deadline, true, event, got); !s) return s;
        // Running out of time and being stopped both end the wait as a success, and the caller
        // cannot tell them apart from the result.
        if (got != State::Got::packet) return {};
    }
}

} // namespace veltra::hci
