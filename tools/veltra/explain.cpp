/*
 * Explains an input layer by layer, from company identifier through carrier and body frame to
 * payload, beside the report the library gives for the same bytes. explain_input finds the
 * manufacturer data and hands it to explain_manufacturer, which lets the library decode first and
 * then walks the same bytes itself through a Builder. The Builder gathers layers in order and
 * keeps the first reason for failure, which is dropped if the library reported something after
 * all. The printers write the result as text or JSON, and the run functions turn a missing report
 * into a failing result. Descrambling reads the library's global_keys, so the network key must be
 * set beforehand.
 */
#include "explain.hpp"

#include "btsnoop.hpp"
#include "capture_time.hpp"
#include "line_reader.hpp"

#include "opcode_fields.hpp"
#include "quote.hpp"
#include "streams.hpp"

#include <byte_reader.hpp>
#include <payload_layouts.hpp>

#include <veltra/hxjson.h>
#include <veltra/veltra.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <string_view>

namespace veltra::tool {

namespace {

using Span = std::span<const std::uint8_t>;
using protocol::ByteReader;
namespace op = protocol::op;

constexpr std::size_t kHeaderLen = protocol::kHeaderLen;
// Input lengths count the two company identifier bytes. 18 is the identifier and a 16-byte body
// frame; 26 is the identifier and 24 bytes, either a 2-byte marker with a 22-byte body frame or 6
// sync bytes, a 16-byte body frame and a 2-byte CRC; 29 is a gateway status. explain_manufacturer
// picks the layout by length alone.
constexpr std::size_t kV1Len = protocol::kBodyInputLen;
constexpr std::size_t kV2Len = protocol::kRadioInputLen;
constexpr std::size_t kGatewayLen = protocol::kGatewayInputLen;
using protocol::kCompanyIdLen;
using protocol::kDeviceDataMarker;
using protocol::kShortBody;
using protocol::kSyncChecked; // the receiver compares only these
using protocol::kSyncLen;

std::string hex_of(Span bytes) {
    return to_hex(bytes.data(), bytes.size(), ' ');
}
// The text is four characters long whatever the value, and empty_reason relies on that when it
// cuts the opcode out of a field's value.
std::string byte_text(std::uint8_t value) {
    return "0x" + to_hex(&value, 1);
}
std::string number(long long value) {
    return std::to_string(value);
}
// Most significant byte first, unlike the order in the packet: the bytes f0 ff, read with le16,
// come out as 0xfff0.
std::string hex16(std::uint16_t value) {
    return "0x" +
           to_hex(Bytes{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

// Fields pushed without a third value leave ok unset, which is not the same as false: they print
// no mark and get no "ok" entry in JSON.
Field checked(std::string name, std::string value, bool ok) {
    return Field{std::move(name), std::move(value), ok};
}

// The layer under construction and the first thing that went wrong.
struct Builder {
    // Refers to the caller's Explanation, which must outlive the Builder.
    Explanation &e;
    // Lets body_layers tell a key that was not given from one that does not fit.
    bool key_given = true;
    // Stays -1 when the walk ends before a body frame; empty_reason turns it into text.
    int header_type = -1; // once the body frame's header is read

    // Callers finish with the returned layer before they add another, so the reference is not used
    // after the list has grown.
    Layer &layer(std::string name) {
        e.layers.push_back(Layer{std::move(name), {}});
        return e.layers.back();
    }
    // The first reason wins, so checks have to run from the outermost layer inwards: a later call
    // cannot replace the cause with its consequence.
    void fail(const std::string &layer_name, std::string reason) {
        if (!e.reason.empty()) return;
        e.reason_layer = layer_name;
        e.reason = std::move(reason);
    }
};

struct Carrier {
    // A copy rather than a view of the input, because body_layers descrambles it in place while
    // the input is still to be shown as received.
    Bytes frame;                 // the body frame, still scrambled
    // Set for the 18-byte input and for the marker in the clear; the whitened layouts leave it
    // false.
    bool clear_requests = false; // discovery requests keep their payload in the clear
    // Unset means there was no CRC to check, so only a stored false speaks of damage.
    std::optional<bool> crc_ok;  // radio frames only
};

// A reader over the payload that names each field by where it lies in it.
class PayloadReader {
  public:
    explicit PayloadReader(Span payload) : size_(payload.size()), in_(payload) {}

    // The position follows from what is left: with 12 bytes of payload and 9 unread, the next one
    // is P[3].
    std::size_t at() const { return size_ - in_.rest().size(); }
    std::size_t left() const { return in_.rest().size(); }
    // The next byte, left unread (0 past the end).
    std::uint8_t next() const { return in_.rest().empty() ? 0 : in_.rest().front(); }
    std::uint8_t u8() { return in_.u8(); }
    void skip(std::size_t n) { in_.skip(n); }

    // Up to count bytes as a field "P[from..to] hex"; nothing once the payload is read.
    void field(Layer &l, std::size_t count, std::string name) {
        if (in_.rest().empty()) return;
        // Noted before upto moves the reader on. At position 2 a count of 3 gives "P[2..4]"; if
        // only one byte is left there, the field shrinks to "P[2]".
        const std::size_t from = at();
        const Span taken = in_.upto(static_cast<int>(count));
        const std::string where =
            taken.size() == 1 ? "P[" + number(static_cast<long>(from)) + "]"
                              : "P[" + number(static_cast<long>(from)) + ".." +
                                    number(static_cast<long>(from + taken.size()) - 1) + "]";
        l.fields.push_back({std::move(name), where + " " + hex_of(taken)});
    }

  private:
    std::size_t size_;
    ByteReader in_;
};

// Opcode byte: length nibble and opcode, checked against the bytes present.
std::uint8_t opcode_fields(Layer &l, PayloadReader &p, const std::string &names) {
    // The position is taken before the byte is read and the bytes present are counted after it, so
    // the opcode byte itself is not among them. A byte of 0x53 gives length nibble 5 and opcode 3.
    const std::size_t at = p.at();
    const std::uint8_t byte = p.u8();
    const std::size_t nibble = byte >> 4;
    const std::size_t present = p.left();
    l.fields.push_back({"opcode byte", byte_text(byte) + " at P[" + number(static_cast<long>(at)) +
                                           "]: length nibble " + number(byte >> 4) + ", opcode " +
                                           number(byte & 0xF)});
    l.fields.push_back({"opcode name", names.empty() ? "none known" : names});
    // More bytes than the nibble claims are accepted, since the body frame has a fixed size and a
    // short command does not fill it. Only a claim beyond the end is a mismatch.
    l.fields.push_back(checked("length nibble",
                               number(static_cast<long>(nibble)) + " bytes follow, " +
                                   number(static_cast<long>(present)) + " present",
                               nibble <= present));
    return byte;
}

// The fixed fields of the one command that sends this opcode, as the
// payload layout table gives them; nothing when several commands share it.
void layout_fields(Layer &l, Span payload, OpcodeForm form, std::uint8_t code) {
    // Each field gets a fresh reader because table offsets count from P[0], not from the previous
    // field: offset 3 with width 2 shows as P[3..4]. A field that starts at the payload's end is
    // left out.
    for (const FixedField &f : fixed_fields(form, code)) {
        PayloadReader p(payload);
        p.skip(f.offset);
        p.field(l, f.width, f.name);
    }
}

// The payload's fields for the frames that have a report, named as the
// report names them; other payloads by opcode only.
void payload_layer(Builder &b, int type, Span payload) {
    Layer &l = b.layer("payload");
    // The descrambled bytes are shown whole first, so that a payload without named fields can
    // still be read.
    l.fields.push_back({"bytes", hex_of(payload)});
    PayloadReader p(payload);
    switch (type) {
    case 1:
        p.field(l, protocol::kDidLen, "did");
        p.field(l, 2, "devType (little-endian)");
        p.field(l, protocol::kKeyLen, "key");
        if (p.left() > 0) p.field(l, 1, "cnt");
        return;
    case 3: {
        // Peeks at the opcode without consuming it, since opcode_fields reads the same byte again.
        // Other opcodes stop after the opcode fields, with the name "none known", which
        // empty_reason then quotes.
        const bool version = (p.next() & 0xF) == op::kVersion;
        opcode_fields(l, p, version ? "version report" : "");
        if (!version) return;
        p.field(l, 1, "addr (low byte)");
        p.field(l, 1, "roomId");
        p.field(l, 8, "version parts");
        return;
    }
    case 4: {
        p.field(l, 1, "addr (low byte)");
        // P[1] is passed over without a field of its own; the opcode byte stands at P[2].
        p.skip(1);
        const std::uint8_t code = p.next();
        // State reports are known by the low nibble alone, as their length nibble varies, while
        // the timer reports are matched on the whole byte.
        const bool state = (code & 0xF) == op::kState || (code & 0xF) == op::kStateB;
        const bool light_timer = code == op::kLightTimerByte;
        opcode_fields(l, p,
                      state                         ? "state report"
                      : light_timer                 ? "light timer report"
                      : code == op::kSceneTimerByte ? "scene timer report"
                                                    : "");
        // The length nibble is the width of the command here, as the address stands before the
        // opcode byte: a nibble of 4 shows P[3..6].
        if (state) p.field(l, code >> 4, "command");
        if (light_timer || code == op::kSceneTimerByte) {
            p.field(l, 1, "onoff");
            // The two timer reports differ in this field's width, one byte for a light and two for
            // a scene, which moves the timers from P[5] to P[6].
            p.field(l, light_timer ? 1 : 2, light_timer ? "out_bri" : "out_sceneId");
            p.field(l, 6, "timers");
        }
        return;
    }
    case 5:
        break;
    default:
        return; // discovery and configuration payloads carry no opcode
    }
    const std::uint8_t lead = p.next();
    // The lead byte decides how the rest is read, so both whole-byte cases are tested before the
    // byte is split into nibbles.
    if (lead == op::kLead) {
        p.skip(1);
        const std::uint8_t extended = p.u8();
        const std::string names = commands_with_opcode(OpcodeForm::Extended, extended);
        l.fields.push_back({"lead byte", "0x00: a second-generation payload"});
        l.fields.push_back({"extended opcode", byte_text(extended) + " at P[1]"});
        l.fields.push_back({"opcode name", names.empty() ? "none known" : names});
        // Hands over the whole payload, not the advanced reader, because the table's offsets
        // include the lead byte and the opcode.
        layout_fields(l, payload, OpcodeForm::Extended, extended);
        return;
    }
    // Split into nibbles, 0x45 would pass for length 4 and opcode 5. No opcode field is stored
    // here, so empty_reason speaks of the payload instead.
    if (lead == op::kTempGroup) {
        l.fields.push_back(
            {"lead byte", "0x45: " + commands_with_opcode(OpcodeForm::Lead, op::kTempGroup)});
        return;
    }
    const std::uint8_t byte =
        opcode_fields(l, p, commands_with_opcode(OpcodeForm::Nibble, lead & 0xF));
    const int opcode = byte & 0xF;
    const std::size_t nibble = byte >> 4;
    if (opcode == op::kDeviceControl) {
        p.field(l, 1, "addr (low byte)");
        // The nibble counts the address byte too: 4 means one address byte and three command
        // bytes. At 1 or 0 there is no command, and the test keeps the unsigned subtraction from
        // wrapping.
        if (nibble > 1) p.field(l, nibble - 1, "command");
    } else if (opcode == op::kGroupControl) {
        p.field(l, 2, "devType (little-endian)");
        p.field(l, 1, "groupId");
        // devType and groupId take three of the counted bytes, so a nibble of 5 leaves two for the
        // command. The test guards the unsigned subtraction as above.
        if (nibble > 3) p.field(l, nibble - 3, "command");
    } else if (opcode == op::kSceneControl) {
        p.field(l, protocol::kSceneIdLen, "sceneId (most significant first)");
    } else {
        layout_fields(l, payload, OpcodeForm::Nibble, static_cast<std::uint8_t>(opcode));
    }
}

// Header and payload descrambled with the keys the library holds, the
// checksum computed against the one received.
void body_layers(Builder &b, Carrier c) {
    Bytes &frame = c.frame;
    Layer &l = b.layer("body frame");
    l.fields.push_back({"header received", hex_of(Span(frame).first(kHeaderLen))});
    // The header has to be descrambled first, because its type decides whether the payload is
    // scrambled at all. This works in place, so the received bytes are recorded beforehand.
    hx_ble_veltra_header_encrty(frame.data(), frame.data(), static_cast<int>(kHeaderLen));
    l.fields.push_back({"header descrambled", hex_of(Span(frame).first(kHeaderLen))});
    ByteReader header(frame);
    const std::uint8_t lead = header.u8();
    const std::uint8_t seq = header.u8();
    const std::uint8_t key_byte = header.u8();
    const std::uint8_t received_sum = header.u8();
    // The lead byte holds the flag in bit 7, the type in bits 4 to 6 and the address nibble below:
    // 0xD3 is flag 1, type 5, nibble 3.
    const int type = (lead >> 4) & 7;
    const int nibble = lead & 0xF;
    b.header_type = type;
    l.fields.push_back({"flag bit", number(lead >> 7)});
    l.fields.push_back({"header type", number(type) + " (" +
                                           std::string(catalogue::header_type_name(type)) + ")"});
    l.fields.push_back({"address nibble", number(nibble)});
    l.fields.push_back({"sequence number", number(seq)});
    // Judged for type 5 only; for other types the byte is shown without a verdict.
    const bool key_byte_ok = key_byte == global_keys[3];
    if (type == 5) {
        l.fields.push_back(
            checked("key byte",
                    byte_text(key_byte) + (key_byte_ok ? ", byte 3 of the network key"
                                                       : ", not byte 3 of the network key"),
                    key_byte_ok));
    } else {
        l.fields.push_back({"key byte", byte_text(key_byte)});
    }

    const std::span<std::uint8_t> payload = std::span(frame).subspan(kHeaderLen);
    // Only a type 1 frame from a carrier in the clear keeps its payload as it came; the same type
    // from a whitened carrier is descrambled.
    const bool scrambled = !(c.clear_requests && type == 1);
    // Taken after the header and before the payload is descrambled, so the two frames differ in
    // the payload alone and the second checksum below tests just that.
    const Bytes as_received = frame;
    if (scrambled) {
        // payload is a view into frame, so this changes frame as well, and the checksum that
        // follows covers the descrambled bytes.
        hx_ble_veltra_encrty(payload.data(), payload.data(), static_cast<int>(payload.size()),
                             global_keys);
    }
    l.fields.push_back({"payload", scrambled ? "descrambled with the network key"
                                             : "in the clear (a discovery request)"});
    const std::uint8_t sum = hx_ble_veltra_checksum(frame.data(), static_cast<int>(frame.size()));
    const bool sum_ok = sum == received_sum;
    l.fields.push_back(
        checked("checksum", "computed " + byte_text(sum) + ", received " + byte_text(received_sum),
                sum_ok));
    if (!sum_ok) {
        const std::uint8_t plain =
            hx_ble_veltra_checksum(as_received.data(), static_cast<int>(as_received.size()));
        // Tells a sender that left the payload unscrambled from a wrong key. It adds a note only;
        // the frame still counts as failed.
        if (scrambled && plain == received_sum) {
            l.fields.push_back({"note", "the checksum matches the payload as received: sent "
                                        "without scrambling the payload"});
        }
        // An unset crc_ok does not equal false, so inputs without a CRC pass on to the next cause.
        // Damage comes first because it would spoil the checksum under the right key too.
        if (c.crc_ok == false) {
            b.fail("carrier", "radio-frame CRC mismatch: a damaged packet");
        } else if (scrambled && !b.key_given) {
            // Comes before the key byte test: without a key given, that comparison would blame
            // another network's key.
            b.fail("body frame", "no network key given: the payload is scrambled with one "
                                 "(--key-file FILE, --key HEX8 or VELTRA_KEY)");
        } else if (type == 5 && !key_byte_ok) {
            b.fail("body frame", "checksum mismatch after descrambling and a key byte that is "
                                 "not the network key's: scrambled with another network key");
        } else {
            b.fail("body frame", "checksum mismatch after descrambling: a wrong network key, "
                                 "a damaged packet or not this protocol");
        }
        // With a wrong checksum the payload bytes mean nothing, so no payload layer is added.
        return;
    }
    payload_layer(b, type, payload);
}

// The markers of packet modes 2 and 3, which no receiver takes: named so that
// an input carrying one says so.
void marker_fields(Layer &l, Span in) {
    ByteReader r(in);
    // Expects the input with its company identifier still in front. An input too short to hold
    // both marker bytes gets no field.
    r.skip(kCompanyIdLen);
    const std::uint8_t first = r.u8();
    const std::uint8_t second = r.u8();
    if (!r.ok()) return;
    // These are the bytes of the accepted marker a5 5a the other way round.
    if (first == 0x5A && second == 0xA5) {
        l.fields.push_back({"marker", "5a a5 in the clear (packet mode 2): not a marker the "
                                      "receiver takes"});
    } else if (first == 0xAA) {
        // The second marker byte is the sum of all that follows it. The first alone may be chance,
        // so the comparison is shown either way.
        const Span body = r.rest();
        const std::uint8_t sum = hx_sum_crc8(body.data(), static_cast<std::uint8_t>(body.size()));
        l.fields.push_back(checked("marker",
                                   "aa and the body's sum (packet mode 3): computed " +
                                       byte_text(sum) + ", received " + byte_text(second) +
                                       "; not a marker the receiver takes",
                                   sum == second));
    }
}

bool starts_with_marker(Span bytes) {
    // The size is tested first because std::equal reads as many bytes as the marker has, whatever
    // is left in the input.
    return bytes.size() >= kDeviceDataMarker.size() &&
           std::equal(kDeviceDataMarker.begin(), kDeviceDataMarker.end(), bytes.begin());
}

// The 26-byte layouts: marker in the clear, or whitened radio frame or marker.
std::optional<Carrier> v2_carrier(Builder &b, Span in) {
    Layer &l = b.layer("carrier");
    ByteReader received(in);
    received.skip(kCompanyIdLen);
    if (starts_with_marker(received.rest())) {
        received.skip(kDeviceDataMarker.size());
        l.fields.push_back({"kind", "marker a5 5a in the clear, 22-byte body frame"});
        const Span body = received.rest();
        // The identifier and the marker take 4 of the 26 bytes and leave a 22-byte body frame.
        return Carrier{Bytes(body.begin(), body.end()), true, std::nullopt};
    }
    // Whitened as the sender whitened it: at advertising PDU positions kRadioOffset on.
    std::array<std::uint8_t, kRadioOffset + protocol::kRadioFrameLen> radio{};
    // The bytes go in after kRadioOffset zeros, and the whole array is run through the whitening
    // so that its sequence has reached the right position by the first received byte. Starting at
    // the frame itself would give other bytes.
    const Span whitened = received.bytes(protocol::kRadioFrameLen);
    std::copy(whitened.begin(), whitened.end(), radio.begin() + kRadioOffset);
    std::array<int, 7> state{};
    hx_whitening_init(kChannel, state.data());
    // Whitening combines the data with a bit sequence by exclusive or, so the sender's own
    // operation undoes it.
    hx_whitening_encode(radio.data(), static_cast<int>(radio.size()), state.data());
    const Span frame = Span(radio).subspan(kRadioOffset);
    ByteReader dewhitened(frame);
    // The same marker test as before, now on de-whitened bytes. Bytes that fail both tests are
    // taken for a radio frame.
    if (starts_with_marker(frame)) {
        dewhitened.skip(kDeviceDataMarker.size());
        l.fields.push_back({"kind", "whitened marker a5 5a, 22-byte body frame"});
        l.fields.push_back({"de-whitened", hex_of(frame)});
        const Span body = dewhitened.rest();
        return Carrier{Bytes(body.begin(), body.end()), false, std::nullopt};
    }
    l.fields.push_back({"kind", "radio frame: sync bytes, 16-byte body frame, CRC-16"});
    // Looks at the bytes as received, since these markers are sent without whitening.
    marker_fields(l, in);
    l.fields.push_back({"de-whitened", hex_of(frame)});
    // The three reads run through the 24 bytes in order: 6 sync bytes, 16 of body frame, 2 of CRC.
    const Span stored_sync = dewhitened.bytes(kSyncLen);
    const Span body = dewhitened.bytes(kShortBody);
    const std::uint16_t received_crc = dewhitened.le16();
    std::array<std::uint8_t, kSyncLen> sync{};
    // The sync bytes are turned back for the comparison and the display; stored_sync stays as it
    // was, because the CRC is computed over the stored form.
    std::transform(stored_sync.begin(), stored_sync.end(), sync.begin(), hx_invert_8);
    const bool sync_ok = std::equal(sync.begin(), sync.begin() + kSyncChecked, kSync.begin());
    l.fields.push_back(checked("sync bytes",
                               "found " + hex_of(sync) + ", expected " + hex_of(kSync) +
                                   " (the first three are compared)",
                               sync_ok));
    // The CRC covers the last three sync bytes as stored (bit-reversed) and the body.
    const Span crc_sync = stored_sync.subspan(kSyncChecked);
    const std::uint16_t crc =
        hx_check_crc16(crc_sync.data(), static_cast<std::uint8_t>(crc_sync.size()), body.data(),
                       static_cast<std::uint8_t>(body.size()));
    const bool crc_ok = crc == received_crc;
    l.fields.push_back(
        checked("CRC-16", "computed " + hex16(crc) + ", received " + hex16(received_crc), crc_ok));
    if (!sync_ok) {
        b.fail("carrier", std::string("radio-frame sync bytes do not match") +
                              (crc_ok ? ": not a radio frame of this protocol"
                                      : " and neither does the CRC: a damaged packet or not a "
                                        "radio frame of this protocol"));
        // Without matching sync bytes there is no body frame to speak of, so the walk ends here.
        return std::nullopt;
    }
    // A wrong CRC alone does not end the walk: it travels along, and body_layers names it as the
    // cause if the checksum fails as well.
    return Carrier{Bytes(body.begin(), body.end()), false, crc_ok};
}

void gateway_layer(Builder &b, Span in) {
    Layer &l = b.layer("gateway status");
    ByteReader r(in);
    // The reads below add up to the 29 bytes: 2 identifier, 1 sum, 2 devType, 6 mac, 1 state, 1
    // errCode and 16 token.
    r.skip(kCompanyIdLen);
    const std::uint8_t received_sum = r.u8();
    // Taken before the reader moves on, so the sum covers all 26 bytes after the sum byte.
    const Span summed = r.rest();
    const std::uint8_t sum = hx_sum_crc8(summed.data(), static_cast<std::uint8_t>(summed.size()));
    l.fields.push_back(
        checked("sum byte", "computed " + byte_text(sum) + ", received " + byte_text(received_sum),
                sum == received_sum));
    l.fields.push_back({"devType (little-endian)", hex_of(r.bytes(2))});
    l.fields.push_back({"mac", hex_of(r.bytes(6))});
    l.fields.push_back({"state", number(r.u8())});
    // Read as signed: a byte of 0xff shows as -1.
    l.fields.push_back({"errCode", number(r.s8())});
    l.fields.push_back({"token", hex_of(r.bytes(16))});
    if (sum != received_sum)
        b.fail("gateway status", "gateway sum byte mismatch: a damaged packet");
}

// Why a frame that passed every check reports nothing.
std::string empty_reason(const Explanation &e, int header_type) {
    const std::string type = "header type " + number(header_type) + " (" +
                             std::string(catalogue::header_type_name(header_type)) + ")";
    if (header_type != 3 && header_type != 4 && header_type != 5) return type + " has no report";
    std::string opcode;
    std::string names;
    // Works from the fields payload_layer wrote, so it depends on the payload being the last layer
    // and on these field names staying as they are.
    for (const Field &f : e.layers.back().fields) {
        if (f.name == "opcode byte" || f.name == "extended opcode") opcode = f.value;
        if (f.name == "opcode name") names = f.value;
    }
    if (opcode.empty()) return type + ": no report for this payload";
    // The first four characters are the byte itself: "0x53 at P[0]: ..." is cut to "0x53".
    return type + ", " + opcode.substr(0, 4) + " (" + names + "): no report for this opcode";
}

} // namespace

Explanation explain_manufacturer(const std::uint8_t *data, std::size_t len,
                                 const DecodeOptions &options) {
    const bool any_company = options.any_company;
    Explanation e;
    // The explanation keeps its own copy, and the spans below look into that copy.
    e.input.assign(data, data + len);
    // The library decides whether there is a report; the walk below only explains the outcome. An
    // empty report "{}" still counts as one here.
    if (const Report report = decode_manufacturer(data, len, any_company); report != nullptr) {
        e.report = std::string(report.get());
    }
    Builder b{e, options.key_given};
    const Span in(e.input);
    const bool gateway = len == kGatewayLen;

    Layer &company = b.layer("company identifier");
    ByteReader received(in);
    const std::uint16_t id = received.le16();
    // Fewer than two bytes leave nothing further to examine.
    if (!received.ok()) {
        company.fields.push_back({"bytes", hex_of(in)});
        b.fail("company identifier", "shorter than a company identifier");
        return e;
    }
    const std::string id_text = hex16(id);
    if (gateway && any_company) {
        company.fields.push_back({"value", id_text + " (not examined in a gateway status)"});
    } else {
        company.fields.push_back(checked("value", id_text + ", expected 0xfff0", id == kCompanyId));
    }
    // The walk goes on after this, so the other layers are still shown, but no later failure can
    // replace this reason.
    if (id != kCompanyId && !any_company) {
        b.fail("company identifier",
               "foreign company identifier " + id_text + ", skipped (--any-company decodes it)");
    }

    if (len != kV1Len && len != kV2Len && len != kGatewayLen) {
        Layer &carrier = b.layer("carrier");
        carrier.fields.push_back(checked(
            "length", number(static_cast<long>(len)) + " bytes, expected 18, 26 or 29", false));
        marker_fields(carrier, in);
        b.fail("carrier", "length " + number(static_cast<long>(len)) +
                              ": only 18 (body frame), 26 (radio frame or marker) and 29 "
                              "(gateway status) bytes decode");
    } else if (gateway) {
        gateway_layer(b, in);
    } else if (id != kCompanyId) {
        // Takes effect only with any_company set, since otherwise the reason above is already
        // recorded. It also keeps a foreign packet from being descrambled.
        b.fail("company identifier", "foreign company identifier " + id_text);
    } else if (len == kV1Len) {
        b.layer("carrier").fields.push_back({"kind", "body frame in the clear, no radio frame"});
        const Span frame = received.rest();
        body_layers(b, Carrier{Bytes(frame.begin(), frame.end()), true, std::nullopt});
    } else if (const auto carrier = v2_carrier(b, in)) {
        body_layers(b, *carrier);
    }

    // The frame passed the checks but held nothing the library reports. If the walk did find
    // something amiss beside an empty report, the next branch drops it.
    if (e.report.has_value() && *e.report == "{}" && e.reason.empty()) {
        e.reason_layer = "payload";
        e.reason = empty_reason(e, b.header_type);
    } else if (e.report.has_value()) {
        e.reason.clear(); // the library decoded it: whatever looked amiss did not matter
        e.reason_layer.clear();
    } else if (e.reason.empty()) {
        // The walk found no fault, yet the library declined, so there is no layer to blame.
        e.reason = "the library gives no report";
    }
    return e;
}

Explanation explain_input(const Bytes &input, const DecodeOptions &options) {
    if (options.company.has_value()) {
        // The input lacks its identifier, so the given one is put in front, low byte first as in a
        // packet: 0xfff0 becomes f0 ff. The explanation then shows the input with these two bytes.
        Bytes data{static_cast<std::uint8_t>(*options.company & 0xFF),
                   static_cast<std::uint8_t>(*options.company >> 8)};
        data.insert(data.end(), input.begin(), input.end());
        return explain_manufacturer(data.data(), data.size(), options);
    }
    if (!options.ad) return explain_manufacturer(input.data(), input.size(), options);

    Layer ad{"advertising data", {}};
    // Where the advertising data begins; above 0 the input leads with a length byte, which the
    // walk must not take for a structure.
    const std::size_t start = advertising_data_start(input.data(), input.size());
    if (start > 0) {
        ad.fields.push_back({"length byte", byte_text(input[0]) +
                                                ": a Linux packet, its advertising data after it"});
    }
    const std::uint8_t *data = input.data() + start;
    const std::size_t len = input.size() - start;
    for_each_ad_structure(data, len, [&](const AdStructure &s) {
        std::string text = "length " + byte_text(static_cast<std::uint8_t>(s.claimed));
        if (s.claimed == 0xFF) {
            text += " (the protocol's constant length byte, not a real length)";
        }
        // A structure may claim more than the input holds; the text then gives both numbers.
        if (s.claimed > s.size) text += ", " + number(static_cast<long>(s.size)) + " bytes remain";
        if (s.size > 0) text += ", type " + byte_text(s.body[0]);
        if (s.size > 0 && s.body[0] == kManufacturerSpecific) text += " (manufacturer specific)";
        // Positions count from the start of the whole input, hence start is added back.
        ad.fields.push_back({"structure at " + number(static_cast<long>(s.at + start)), text});
    });
    // A second walk over the same data, this time for the manufacturer structures alone, each
    // explained by itself.
    std::vector<Explanation> structures;
    for_each_manufacturer_data(data, len, [&](const std::uint8_t *mfr, std::size_t n) {
        structures.push_back(explain_manufacturer(mfr, n, options));
    });
    Explanation e;
    // A single structure becomes the answer itself, with its report and reason; several are kept
    // nested below.
    if (structures.size() == 1) e = std::move(structures.front());
    // Replaces the structure's own bytes with the whole input, and the advertising data layer goes
    // in front as the outermost one.
    e.input = input;
    e.layers.insert(e.layers.begin(), std::move(ad));
    if (structures.empty()) {
        e.reason_layer = "advertising data";
        e.reason = "no manufacturer-specific data structure";
    } else if (structures.size() > 1) {
        // Builds a JSON array in the order of the structures, with null for one without a report:
        // two structures of which only the first decodes give [{...},null].
        std::string reports;
        for (const Explanation &one : structures)
            reports += (reports.empty() ? "" : ",") + one.report.value_or("null");
        // One report is enough for the whole input to count as reported. The failed ones keep
        // their reasons in their own explanations.
        const bool any = std::any_of(structures.begin(), structures.end(),
                                     [](const Explanation &one) { return one.report.has_value(); });
        if (any) {
            e.report = "[" + reports + "]";
        } else {
            e.reason_layer = "advertising data";
            e.reason = "none of its " + number(static_cast<long>(structures.size())) +
                       " manufacturer-specific structures gives a report";
        }
        e.structures = std::move(structures);
    }
    return e;
}

std::string why_no_report(const std::uint8_t *data, std::size_t len, const DecodeOptions &options) {
    // Runs the whole explanation again, library decoding included, and keeps only the reason.
    const Explanation e = explain_manufacturer(data, len, options);
    // An empty string means there is nothing to explain; a report of "{}" does not count as one
    // here.
    if (e.report.has_value() && *e.report != "{}") return "";
    return e.reason;
}

void say_why_no_report(const std::uint8_t *data, std::size_t len, const Report &report,
                       const DecodeOptions &options) {
    // Takes the report the caller already has, so the costlier walk is made only when something
    // needs saying.
    if (options.quiet || (report != nullptr && std::string_view(report.get()) != "{}")) return;
    const std::string reason = why_no_report(data, len, options);
    if (reason.empty()) return;
    complain((report != nullptr ? "empty report for " : "no report for ") +
             quote_input(to_hex(data, len)) + ": " + reason);
}

namespace {

void print_text(const Explanation &e, std::FILE *out, int indent) {
    // A width of indent with an empty string prints just that many spaces.
    std::fprintf(out, "%*s%s (%zu bytes)\n", indent, "", to_hex(e.input, ' ').c_str(),
                 e.input.size());
    for (const Layer &l : e.layers) {
        std::fprintf(out, "%*s  %s\n", indent, "", l.name.c_str());
        for (const Field &f : l.fields) {
            // Three states: not checked, matching and not matching.
            const char *mark = !f.ok.has_value() ? "" : *f.ok ? "  [ok]" : "  [MISMATCH]";
            std::fprintf(out, "%*s    %-20s %s%s\n", indent, "", (f.name + ":").c_str(),
                         f.value.c_str(), mark);
        }
    }
    // Nested structures print in full, four columns further in, before the report of the whole
    // input.
    for (const Explanation &one : e.structures)
        print_text(one, out, indent + 4);
    if (e.report.has_value()) std::fprintf(out, "%*s  report: %s\n", indent, "", e.report->c_str());
    if (!e.reason.empty()) {
        // A reason beside a report occurs only when that report is "{}", hence the two wordings.
        std::fprintf(out, "%*s  %s (%s): %s\n", indent, "",
                     e.report.has_value() ? "empty report" : "no report", e.reason_layer.c_str(),
                     e.reason.c_str());
    }
}

struct Delete {
    void operator()(HXJSON *node) const { HXJSON_Delete(node); }
};

// The caller owns the returned tree. print_explanation_json puts it under a unique_ptr, while the
// recursive call hangs the inner tree into the outer one, so only the root is deleted.
HXJSON *json_of(const Explanation &e) {
    HXJSON *root = HXJSON_CreateObject();
    if (root == nullptr) throw std::bad_alloc();
    HXJSON_AddItemToObject(root, "input", HXJSON_CreateString(to_hex(e.input).c_str()));
    HXJSON *layers = HXJSON_CreateArray();
    HXJSON_AddItemToObject(root, "layers", layers);
    for (const Layer &l : e.layers) {
        HXJSON *layer = HXJSON_CreateObject();
        HXJSON_AddItemToArray(layers, layer);
        HXJSON_AddItemToObject(layer, "layer", HXJSON_CreateString(l.name.c_str()));
        HXJSON *fields = HXJSON_CreateArray();
        HXJSON_AddItemToObject(layer, "fields", fields);
        for (const Field &f : l.fields) {
            HXJSON *field = HXJSON_CreateObject();
            HXJSON_AddItemToArray(fields, field);
            HXJSON_AddItemToObject(field, "name", HXJSON_CreateString(f.name.c_str()));
            HXJSON_AddItemToObject(field, "value", HXJSON_CreateString(f.value.c_str()));
            // Left out when nothing was checked, so a reader must tell a missing "ok" from a false
            // one.
            if (f.ok.has_value()) HXJSON_AddItemToObject(field, "ok", HXJSON_CreateBool(*f.ok));
        }
    }
    if (!e.structures.empty()) {
        HXJSON *structures = HXJSON_CreateArray();
        HXJSON_AddItemToObject(root, "structures", structures);
        for (const Explanation &one : e.structures)
            HXJSON_AddItemToArray(structures, json_of(one));
    }
    // The report is JSON text already; it is parsed so that it nests as an object or array instead
    // of an escaped string. The key is there in any case, as null without a report.
    HXJSON_AddItemToObject(root, "report",
                           e.report.has_value() ? HXJSON_Parse(e.report->c_str())
                                                : HXJSON_CreateNull());
    if (!e.reason.empty()) {
        HXJSON_AddItemToObject(root, "reason", HXJSON_CreateString(e.reason.c_str()));
        HXJSON_AddItemToObject(root, "reason_layer", HXJSON_CreateString(e.reason_layer.c_str()));
    }
    return root;
}

} // namespace

void print_explanation_text(const Explanation &e, std::FILE *out) {
    print_text(e, out, 0);
}

void print_explanation_json(const Explanation &e, std::FILE *out) {
    // Owned before the text is made, so the tree is freed even if the throw below happens.
    const std::unique_ptr<HXJSON, Delete> root{json_of(e)};
    char *text = HXJSON_PrintUnformatted(root.get());
    if (text == nullptr) throw std::bad_alloc();
    std::fprintf(out, "%s\n", text);
    // The text is an allocation of its own, apart from the tree, and has to be freed separately.
    std::free(text);
}

namespace {

// Writes the explanation of one input; returns whether it gave a report.
bool explain_one(const Bytes &input, const DecodeOptions &options, bool json, std::FILE *out) {
    const Explanation e = explain_input(input, options);
    if (json) {
        print_explanation_json(e, out);
    } else {
        print_explanation_text(e, out);
    }
    // An empty report "{}" counts as a report, so it does not make the run fail.
    return e.report.has_value();
}

} // namespace

int explain_inputs(const std::vector<Bytes> &inputs, const DecodeOptions &options, bool json,
                   std::FILE *results) {
    // In the loop explain_one stands on the left of the &&, so every input is explained even after
    // one has failed; the other way round, the first failure would silence the rest.
    bool all_reported = true;
    for (const Bytes &input : inputs)
        all_reported = explain_one(input, options, json, results) && all_reported;
    return all_reported ? 0 : 1;
}

int explain_capture(const std::string &path, const DecodeOptions &options, bool json,
                    std::FILE *results) {
    DecodeOptions ad = options;
    // A capture's reports carry advertising data, so the structures have to be split whatever the
    // caller's options say.
    ad.ad = true;
    bool all_reported = true;
    const int status =
        visit_capture(path, results, [&](const hci::Report &report, std::uint64_t time) {
            Explanation e = explain_input(Bytes(report.data, report.data + report.data_len), ad);
            Layer heard{"advertising report", {}};
            heard.fields.push_back({"time", capture_time(time)});
            heard.fields.push_back({"advertiser", address_text(report.addr.data()) + " (" +
                                                      address_type(report.addr_type) + ")"});
            heard.fields.push_back({"rssi", report.rssi == kRssiUnknown
                                                ? "not available"
                                                : number(report.rssi) + " dBm"});
            // Goes in front of the advertising data layer, as what was heard on the air encloses
            // it.
            e.layers.insert(e.layers.begin(), std::move(heard));
            // Here the explanation is already made, so the short circuit skips no output.
            all_reported = all_reported && e.report.has_value();
            if (json) {
                print_explanation_json(e, results);
            } else {
                print_explanation_text(e, results);
            }
            // Tells visit_capture whether the results could still be written.
            return std::ferror(results) == 0;
        });
    // Success needs both a capture that was read through without error and a report from each
    // explained entry.
    return status == 0 && all_reported ? 0 : 1;
}

int explain_lines(Source &in, const DecodeOptions &options, bool json, std::FILE *results) {
    return for_each_input_line(in, results, [&](const Bytes *input) {
        // A null input counts as a failure and is never dereferenced, because the test comes
        // first.
        return input != nullptr && explain_one(*input, options, json, results);
    });
}

} // namespace veltra::tool
