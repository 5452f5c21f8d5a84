// Reports of descrambled body frames: discovery requests, version, state and
// timer reports, and the control and scene commands heard on the air.
#include "codec/body_frame.hpp"
#include "core/log_sink.hpp"
#include "decoder/report_builder.hpp"
#include "protocol/byte_reader.hpp"
#include "protocol/protocol_constants.hpp"

#include <veltra/veltra.h>

#include <cstdio>
#include <utility>

using namespace veltra::codec;
using namespace veltra::decoder;
using veltra::protocol::ByteReader;

namespace protocol = veltra::protocol;
namespace op = veltra::protocol::op;

namespace {

// Device state and timer reports name themselves type 3, whatever header
// type they came with; hosts key on that.
constexpr int kStateReportType = 3;

// The low half of an opcode byte names the command and the high half carries a length: 0x52 is
// opcode 2 with length 5.
constexpr int opcode(std::uint8_t opcode_byte) {
    return opcode_byte & 0xF;
}
constexpr int length_nibble(std::uint8_t opcode_byte) {
    return opcode_byte >> 4;
}
// Joins the header's four high bits to the payload's low byte: nibble 0x1 and low 0x23 give
// address 0x123.
constexpr int address(std::uint8_t nibble, std::uint8_t low) {
    return nibble << 8 | low;
}

// Both parts of the header's first byte. The nibble holds the high address bits in the reports
// that carry an address, but the protocol number in a discovery request.
struct Header {
    int type;
    std::uint8_t nibble;
};

// Header bytes 0-2 and the payload, each read where it lies.
std::uint8_t checksum_of_parts(const std::uint8_t *header, std::span<const std::uint8_t> payload) {
    unsigned sum = hx_ble_veltra_checksum(header, kHeaderLen);
    for (const std::uint8_t byte : payload)
        sum += byte;
    // Only the low eight bits are compared with the frame: a sum of 0x1F4 counts as 0xF4.
    return static_cast<std::uint8_t>(sum);
}

void discovery_report(ByteReader &p, int payload_len, Header h, Members out) {
    // A short request is logged and leaves the object empty. Nothing has been read yet, so the
    // reader is still good and the caller gets {} rather than NULL.
    if (payload_len < kShortPayload) {
        veltra::core::log_format("analyze BLE_VELTRA_TYPE_DISCOVER_REQ: payload len %lu, hope %lu!",
                                 static_cast<unsigned long>(payload_len),
                                 static_cast<unsigned long>(kShortPayload));
        return;
    }
    out.number("type", kTypeDiscoverRequest);
    out.number("subType", 0);
    out.hex("did", p.bytes(6));
    out.number("devType", p.le16());
    out.hex("key", p.bytes(4));
    out.number("protocol", h.nibble);
    // A short request stands for one device; a long one carries the count.
    out.number("cnt", payload_len == kShortPayload ? 1 : p.u8());
}

void version_report(ByteReader &p, std::uint8_t opcode_byte, Header h, Members out) {
    out.number("type", h.type);
    out.number("subType", opcode(opcode_byte));
    out.number("addr", address(h.nibble, p.u8()));
    out.number("roomId", p.u8());
    // Each part is read in a statement of its own because the order in which function arguments
    // are evaluated is not fixed. Major 1, minor 2, patch 3, build 4 and revision 5 arrive in that
    // order and print as "1.2.5.4.3".
    const int major = p.u8();
    const int minor = p.u8();
    const int patch = p.u8();
    const unsigned build = p.le32();
    const unsigned revision = p.le16();
    // The parts print in this order, not in the order they are sent.
    char version[256];
    std::snprintf(version, sizeof version, "%d.%d.%u.%u.%d", major, minor, revision, build, patch);
    out.text("version", version);
}

// Wraps the array so that clock_text can return it by value, with no static buffer to share.
struct ClockText {
    char text[16];
};

// Timer fields are at most 31 for the hour and 63 for the minute, so even "31:63" fits easily.
ClockText clock_text(unsigned hour, unsigned minute) {
    ClockText c;
    std::snprintf(c.text, sizeof c.text, "%02u:%02u", hour, minute);
    return c;
}

// Takes width bits of word, starting at bit shift. The width must stay below 32, or the shift that
// makes the mask is undefined.
unsigned field(std::uint32_t word, int shift, int width) {
    return (word >> shift) & ((1u << width) - 1);
}

// One 24-bit timer word: enable bit, then start minute, end minute, start
// hour, end hour; printed as they are, without range tests.
Tree timer_object(std::uint32_t word) {
    Tree timer = new_object();
    if (!timer) return timer;
    Members t{timer.get()};
    // The word 0x4516BD reads as enable 1, start 08:30 and end 17:45: bits 1-6 hold 30, bits 7-12
    // hold 45, bits 13-17 hold 8 and bits 18-22 hold 17.
    t.number("enable", field(word, 0, 1));
    // The temporary ClockText lives until the end of this statement, long enough for cJSON to copy
    // its text.
    t.text("start", clock_text(field(word, 13, 5), field(word, 1, 6)).text);
    t.text("end", clock_text(field(word, 18, 5), field(word, 7, 6)).text);
    return timer;
}

void add_timers(ByteReader &p, Members out) {
    // Both words are read before any node is made, so a failed allocation cannot change how far
    // the reader moves. A timer that cannot be made is skipped, and the array is then shorter.
    const std::uint32_t first = p.le24();
    const std::uint32_t second = p.le24();
    Tree timers = new_array();
    append(timers.get(), timer_object(first));
    append(timers.get(), timer_object(second));
    out.add("timers", std::move(timers));
}

void state_report(ByteReader &p, int addr, std::uint8_t opcode_byte, Members out) {
    out.number("type", kStateReportType);
    out.number("subType", opcode(opcode_byte));
    out.number("addr", addr);
    // The high nibble gives the command's length, at most 15 bytes, well within the 31 that hex()
    // can take.
    out.hex("command", p.upto(length_nibble(opcode_byte)));
}

void light_timer_report(ByteReader &p, int addr, std::uint8_t opcode_byte, Members out) {
    out.number("type", kStateReportType);
    out.number("subType", opcode(opcode_byte));
    out.number("addr", addr);
    out.number("onoff", p.u8());
    out.number("out_bri", p.u8());
    add_timers(p, out);
}

void scene_timer_report(ByteReader &p, int addr, std::uint8_t opcode_byte, Members out) {
    out.number("type", kStateReportType);
    out.number("subType", opcode(opcode_byte));
    out.number("addr", addr);
    out.number("onoff", p.u8());
    // Two bytes of the scene: the top one and the low one; bits 8-15 stay zero.
    const std::uint32_t scene_top = p.u8();
    const std::uint32_t scene_low = p.u8();
    // Top byte 0x12 and low byte 0x34 give 0x120034. Reading them into separate variables fixes
    // their order, which the operands of | would not.
    out.number("out_sceneId", scene_top << 16 | scene_low);
    add_timers(p, out);
}

// Type 4: address byte, one byte not examined, then the opcode byte.
void state_reports(ByteReader &p, Header h, Members out) {
    const int addr = address(h.nibble, p.u8());
    p.skip(1);
    const std::uint8_t opcode_byte = p.u8();
    // Tested before the opcode is used, since a failed read yields no meaningful value to choose
    // by.
    if (!p.ok()) return;
    // State reports match on the low nibble alone because their high nibble is a length that
    // varies. The timer reports below match the whole byte.
    if (opcode(opcode_byte) == op::kState || opcode(opcode_byte) == op::kStateB) {
        state_report(p, addr, opcode_byte, out);
    } else if (opcode_byte == op::kLightTimerByte) {
        light_timer_report(p, addr, opcode_byte, out);
    } else if (opcode_byte == op::kSceneTimerByte) {
        scene_timer_report(p, addr, opcode_byte, out);
    }
}

void group_control_report(ByteReader &p, std::uint8_t opcode_byte, Header h, Members out) {
    out.number("type", h.type);
    out.number("subType", opcode(opcode_byte));
    out.number("devType", p.le16());
    out.number("groupId", p.u8());
    // The length nibble also counts the two devType bytes and the groupId byte: a nibble of 5
    // leaves 2 command bytes.
    out.hex("command", p.upto(length_nibble(opcode_byte) - 3));
}

void scene_control_report(ByteReader &p, std::uint8_t opcode_byte, Header h, Members out) {
    out.number("type", h.type);
    out.number("subType", opcode(opcode_byte));
    // The scene number is sent high byte first, unlike the little-endian fields elsewhere: 01 02
    // 03 is 0x010203.
    out.number("sceneId", p.be24());
}

void device_control_report(ByteReader &p, std::uint8_t opcode_byte, Header h, Members out) {
    out.number("type", h.type);
    out.number("subType", opcode(opcode_byte));
    out.number("addr", address(h.nibble, p.u8()));
    // Here the length nibble includes the address byte, so a nibble of 4 means 3 command bytes.
    out.hex("command", p.upto(length_nibble(opcode_byte) - 1));
}

void command_reports(ByteReader &p, Header h, Members out) {
    const std::uint8_t opcode_byte = p.u8();
    if (!p.ok()) return;
    switch (opcode(opcode_byte)) {
    case op::kGroupControl:
        return group_control_report(p, opcode_byte, h, out);
    case op::kSceneControl:
        return scene_control_report(p, opcode_byte, h, out);
    case op::kDeviceControl:
        return device_control_report(p, opcode_byte, h, out);
    default:
        return;
    }
}

// Picks the report by header type, as the place of the opcode byte depends on it: first in version
// and command frames, third in state frames, absent in discovery requests. Members is only a
// pointer to the object, so passing it by value still fills the one report.
void fill_report(ByteReader &p, int payload_len, Header h, Members out) {
    switch (h.type) {
    case kTypeDiscoverRequest:
        return discovery_report(p, payload_len, h, out);
    case kTypeVersion: {
        const std::uint8_t opcode_byte = p.u8();
        if (p.ok() && opcode(opcode_byte) == op::kVersion) version_report(p, opcode_byte, h, out);
        return;
    }
    case kTypeState:
        return state_reports(p, h, out);
    case kTypeCommand:
        return command_reports(p, h, out);
    default:
        return; // discovery, configuration and the unused types report nothing
    }
}

} // namespace

extern "C" {

// Expects header and payload already descrambled. NULL means bad arguments, a checksum mismatch or
// failed allocation; a valid frame with nothing to report gives {}. The caller releases the text
// with veltra_free.
VELTRA_API char *analyzeHarbexProtocol(const uint8_t *header, const uint8_t *payload,
                                       int payload_len, const uint8_t * /*keys*/) {
    if (header == nullptr || payload == nullptr || payload_len < 0) return nullptr;
    const std::span<const std::uint8_t> body{payload, static_cast<std::size_t>(payload_len)};
    ByteReader head{header, kHeaderLen};
    const std::uint8_t lead = head.u8();
    head.skip(2);
    // The reader now stands at header byte 3, the sender's checksum, which the computed sum leaves
    // out.
    if (head.u8() != checksum_of_parts(header, body)) return nullptr;

    Tree report = new_object();
    if (!report) return nullptr;
    ByteReader p{body};
    // A lead byte of 0x53 gives type 5 and nibble 3; the top bit is masked off, so 0xD3 gives the
    // same.
    const Header h{(lead >> 4) & 7, static_cast<std::uint8_t>(lead & 0xF)};
    fill_report(p, payload_len, h, Members{report.get()});
    // A payload too short for the fields its report needs reports nothing.
    if (!p.ok()) Members{report.get()}.clear();
    return print_report(std::move(report));
}
}
