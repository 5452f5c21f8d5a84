/*
 * Plays the device side of joining a network: it advertises a discovery request until an answer
 * gives it an address and a network key, then replies to queries. Scan reports reach heard(),
 * which takes the join answer or hands a command to take_command(); that leaves a report in
 * pending_, and the thread in run() puts it on the air. mutex_ guards the address, key, room and
 * pending_ that these share. When start() fails, problem_ holds the reason and no thread runs.
 */
#include "support/fresh_device.hpp"

#include <veltra/veltra.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace veltra::radio_test {

namespace {

using Clock = std::chrono::steady_clock;

// How long an answer stays on the air.
constexpr milliseconds kAnswerTime{1500};
constexpr std::uint8_t kForeignKey[4] = {0xA5, 0x5A, 0x0F, 0xF0};

// The manufacturer data of advertising data, company identifier first. The
// protocol's packets claim the length 0xFF for it: take what remains.
std::optional<Bytes> manufacturer_data(const std::uint8_t *ad, std::size_t len) {
    std::size_t at = 0;
    // A structure is a length byte, a type byte and length - 1 data bytes; a zero length ends the
    // list. Two bytes must remain, which also keeps len - at - 2 from wrapping.
    while (at + 1 < len && ad[at] != 0) {
        const std::size_t claimed = ad[at];
        if (ad[at + 1] == 0xFF) {
            // In 31 bytes that begin with a 3-byte structure, a claimed 0xFF at offset 3 gives
            // min(254, 26) = 26 bytes, the size clear_body() asks for.
            const std::size_t n = std::min(claimed - 1, len - at - 2);
            return Bytes(ad + at + 2, ad + at + 2 + n);
        }
        at += claimed + 1;
    }
    return std::nullopt;
}

// The body frame of a radio frame or a marker packet, descrambled with key;
// nullopt when the checksum does not hold under it.
std::optional<Bytes> clear_body(const Bytes &data, const std::uint8_t *key) {
    if (data.size() != 26 || data[0] != 0xF0 || data[1] != 0xFF) return std::nullopt;
    Bytes body;
    if (data[2] == 0xA5 && data[3] == 0x5A) {
        body.assign(data.begin() + 4, data.end());
    } else {
        std::uint8_t frame[39] = {};
        // Whitening is a running XOR, so the 24 bytes must sit at the offset they had when it was
        // applied; the 15 zero bytes before them only advance the state. A second pass undoes the
        // first.
        std::memcpy(frame + 15, data.data() + 2, 24);
        int state[7] = {};
        hx_whitening_init(37, state);
        hx_whitening_encode(frame, sizeof frame, state);
        if (hx_invert_8(frame[15]) != 0x71 || hx_invert_8(frame[16]) != 0x0F) return std::nullopt;
        body.assign(frame + 21, frame + 37);
    }
    package_ble_decode_body(body.data(), static_cast<std::uint32_t>(body.size()), key);
    if (hx_ble_veltra_checksum(body.data(), static_cast<int>(body.size())) != body[3])
        return std::nullopt;
    return body;
}

// 0x52 gives type 5; bit 7 is dropped.
int header_type(const Bytes &body) {
    return body[0] >> 4 & 0x07;
}
// The high part of a device address: 0x52 gives 2, for the addresses 0x200 to 0x2FF.
int nibble(const Bytes &body) {
    return body[0] & 0x0F;
}

// Runs from 1 to 255 and then back to 1, so 0 is never handed out.
std::uint8_t next_seq() {
    static std::uint8_t seq = 0;
    seq = static_cast<std::uint8_t>(seq == 255 ? 1 : seq + 1);
    return seq;
}

// A report of the device at addr: header type 4, a 12-byte payload behind
// the address's low byte, in a radio frame under the network key.
Bytes report_packet(std::uint16_t addr, const Bytes &tail, const DeviceKey &key) {
    // The tail starts at payload[2] and so may have at most 10 bytes; kTimers uses 9.
    std::uint8_t payload[12] = {static_cast<std::uint8_t>(addr & 0xFF), 0x00};
    std::copy(tail.begin(), tail.end(), payload + 2);
    std::uint8_t body[16] = {};
    package_ble_veltra_body(4, static_cast<std::uint8_t>(addr >> 8), next_seq(), key[3], 0, payload,
                            12, body, key.data(), 1);
    std::uint8_t packet[VELTRA_MAX_LINUX_PACKET] = {};
    const int n = veltra_linux_drv_pkt(body, 16, packet, VELTRA_PKT_RADIO);
    return Bytes(packet + 1, packet + n);
}

// On, brightness 100: the report's command is "0164".
const Bytes kState{0x20, 0x01, 0x64};
// On, brightness 100, and two timers 08:30-17:45 on, 23:59-06:05 off.
const Bytes kTimers{0x8A, 0x01, 0x64, 0xBD, 0x16, 0x45, 0xF6, 0xE2, 0x1A};

// The query holds a base at p[4] and a bitmap of 13 bytes, 104 addresses, behind it. With base
// 0x10, low byte 0x1B is offset 11: bit 3 of p[6]. A low byte under the base wraps: 0x05 gives
// 245, which the range test refuses.
bool status_query_names(const Bytes &p, int hi, std::uint16_t addr) {
    const std::uint8_t base = p[4];
    if (base == 0) return true; // every device
    if (hi != addr >> 8) return false;
    const unsigned offset = static_cast<std::uint8_t>((addr & 0xFF) - base);
    return offset < 104 && (p[5 + offset / 8] >> (offset % 8) & 1) != 0;
}

} // namespace

// The payload holds the identity, with dev_type low byte first. The key sent here is the one
// heard() decodes the join answer with.
Bytes discovery_request_ad(const FreshDevice::Identity &id, FreshDevice::Behaviour behaviour) {
    std::uint8_t payload[18] = {};
    std::copy(id.did.begin(), id.did.end(), payload);
    payload[6] = static_cast<std::uint8_t>(id.dev_type & 0xFF);
    payload[7] = static_cast<std::uint8_t>(id.dev_type >> 8);
    std::copy(id.key.begin(), id.key.end(), payload + 8);
    payload[12] = id.cnt;
    std::uint8_t body[22] = {};
    std::uint8_t packet[VELTRA_MAX_LINUX_PACKET] = {};
    int n = 0;
    // This request is scrambled with kForeignKey and goes out as a radio frame. Its 16-byte body
    // has room for 12 payload bytes, so cnt is left out.
    if (behaviour == FreshDevice::Behaviour::foreign_key) {
        package_ble_veltra_body(1, id.protocol, next_seq(), 0xFF, 0, payload, 12, body, kForeignKey,
                                1);
        n = veltra_linux_drv_pkt(body, 16, packet, VELTRA_PKT_RADIO);
    } else {
        // A request's payload travels in the clear behind the marker: the
        // device knows no network key yet.
        package_ble_veltra_body(1, id.protocol, next_seq(), 0xFF, 0, payload, 18, body, nullptr, 0);
        // body[3] is the checksum that clear_body() compares; XOR with a nonzero value makes it
        // differ from the one just computed. This comes before the header's four bytes are
        // scrambled, so only the checksum is off.
        if (behaviour == FreshDevice::Behaviour::malformed) body[3] ^= 0x5A;
        hx_ble_veltra_header_encrty(body, body, 4);
        n = veltra_linux_drv_pkt(body, 22, packet, VELTRA_PKT_A55A);
    }
    return Bytes(packet + 1, packet + n);
}

FreshDevice::FreshDevice(const std::string &hci, const Identity &identity, Behaviour behaviour)
    : identity_(identity), behaviour_(behaviour) {
    start(hci);
}

// Starts as a device that has already joined: with addr_ set, run() sends no request and heard()
// goes straight to commands.
FreshDevice::FreshDevice(const std::string &hci, const Identity &identity, std::uint16_t addr,
                         const DeviceKey &network_key)
    : identity_(identity), behaviour_(Behaviour::joins), addr_(addr), network_key_(network_key) {
    start(hci);
}

void FreshDevice::start(const std::string &hci_text) {
    hci::Transport transport;
    if (hci::Status s = hci::open_transport(hci_text, transport); !s) {
        problem_ = s.error;
        return;
    }
    controller_ = std::make_unique<hci::Controller>(std::move(transport));
    hci::Status s = controller_->setup({});
    if (s) {
        s = controller_->start_scanning({}, [this](const hci::Report &report) { heard(report); });
    }
    if (!s) {
        problem_ = s.error;
        return;
    }
    // Last, because run() uses the controller without checking it. After an early return thread_
    // is not joinable, which the destructor allows for.
    thread_ = std::thread([this] { run(); });
}

FreshDevice::~FreshDevice() {
    // run() looks at quit_ once per pass, and it must have ended before the members it uses are
    // destroyed.
    quit_ = true;
    if (thread_.joinable()) thread_.join();
}

std::optional<std::uint16_t> FreshDevice::address() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return addr_;
}
std::optional<DeviceKey> FreshDevice::network_key() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return network_key_;
}
std::optional<std::uint8_t> FreshDevice::room() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return room_;
}

// Each pass decides what belongs on the air: a running answer first, else the request while there
// is no address, else nothing. A failed controller call ends the thread.
void FreshDevice::run() {
    const Bytes request = discovery_request_ad(identity_, behaviour_);
    Bytes answer;
    Clock::time_point answer_ends{};
    Bytes on_air; // empty: not advertising
    while (!quit_) {
        // Waits without the lock: heard() takes the same mutex, and one thread must not lock a
        // std::mutex twice.
        if (!controller_->wait_for_reports(milliseconds(20))) return;
        Bytes want;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!pending_.empty()) {
                answer = std::move(pending_);
                // A moved-from container has no promised content; if it kept any, the next pass
                // would take it for a new answer.
                pending_.clear();
                answer_ends = Clock::now() + kAnswerTime;
            }
            if (Clock::now() < answer_ends) {
                want = answer;
            } else if (!addr_) {
                want = request;
            }
        }
        if (want == on_air) continue;
        if (!on_air.empty() && !controller_->stop_advertising()) return;
        on_air = want;
        if (want.empty()) continue;
        hci::Advertising adv;
        adv.data = want;
        // A radio frame is pre-whitened for channel 37 alone; a marker
        // packet (A5 5A behind the company identifier) may use all three.
        adv.channel_map = want.size() > 7 && want[7] == 0xA5 ? 0x07 : 0x01;
        if (!controller_->start_advertising(adv)) return;
        // Counts an answer when it goes on the air, not on each pass that keeps it there.
        if (want == answer) ++answered_;
    }
}

void FreshDevice::heard(const hci::Report &report) {
    const std::optional<Bytes> data = manufacturer_data(report.data, report.data_len);
    if (!data) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!addr_) {
        if (behaviour_ == Behaviour::foreign_key || behaviour_ == Behaviour::malformed) return;
        const std::optional<Bytes> body = clear_body(*data, identity_.key.data());
        if (!body || header_type(*body) != 2 ||
            !std::equal(identity_.did.begin(), identity_.did.end(), body->begin() + 4)) {
            return;
        }
        // With body[0] = 0x23 and body[10] = 0x1B the type is 2 and the address 0x31B. The address
        // and the key are set together under the lock, so once addr_ holds a value network_key_
        // may be dereferenced.
        addr_ = static_cast<std::uint16_t>(nibble(*body) << 8 | (*body)[10]);
        network_key_ = DeviceKey{(*body)[12], (*body)[13], (*body)[14], (*body)[15]};
        return;
    }
    const std::optional<Bytes> body = clear_body(*data, network_key_->data());
    if (body && header_type(*body) == 5) take_command(*body);
}

// Runs with mutex_ held by heard(), so it must not lock again. p has 12 bytes from a radio frame
// and 18 from a marker packet. A mute device still takes a new address or room; only its reports
// are withheld.
void FreshDevice::take_command(const Bytes &body) {
    const Bytes p(body.begin() + 4, body.end());
    const int hi = nibble(body);
    const std::uint16_t addr = *addr_;
    const bool mine = hi == addr >> 8 && p[1] == (addr & 0xFF);
    // The size test comes first because the bitmap reaches to p[17]; only a marker packet is long
    // enough for this query.
    if (p.size() == 18 && p[0] == 0x00 && p[1] == 0x40 && status_query_names(p, hi, addr)) {
        if (behaviour_ != Behaviour::mute) pending_ = report_packet(addr, kState, *network_key_);
    } else if (p[0] == 0x3A && mine) {
        if (behaviour_ != Behaviour::mute) pending_ = report_packet(addr, kTimers, *network_key_);
    } else if (p[0] == 0x91 &&
               std::equal(identity_.did.begin(), identity_.did.end(), p.begin() + 3)) {
        // Matched by did, not by the current address, so it also reaches a device whose address is
        // to change. hi = 1 and p[9] = 0x07 give 0x107.
        addr_ = static_cast<std::uint16_t>(hi << 8 | p[9]);
    } else if (p[0] == 0x21 && mine) {
        room_ = p[2];
    }
}

} // namespace veltra::radio_test
