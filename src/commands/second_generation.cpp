// Second-generation device commands: one device or one group, lead byte 0x00
// and an extended opcode, always framed as the whole 18-byte payload area.
#include "commands/catalogue/command_catalogue.hpp"
#include "commands/envelope.hpp"
#include "commands/payload_data.hpp"
#include "protocol/protocol_constants.hpp"

#include <veltra/veltra.h>

using namespace veltra::codec;
using namespace veltra::commands;

namespace protocol = veltra::protocol;
namespace op = veltra::protocol::op;

namespace {

// Written to byte 7 of the group scene payloads.
enum SceneOp : std::uint8_t { kSceneAdd = 0x00, kSceneDelete = 0x01 };

// Where caller data starts; the rest of the 18-byte payload is its room (the
// count byte counts to 255, so the payload is the only limit).
constexpr int kSceneDataAt = 11;
// The offsets follow from the fixed fields in front of the data. They leave 14 bytes for device
// control, 12 for group control and 7 for a group scene. A new fixed field moves the offset and
// shrinks the room, and the assertions below then demand the same change in the catalogue.
constexpr int kDeviceControlDataAt = 4;
constexpr int kGroupControlDataAt = 6;
constexpr int kGroupSceneRoom = kLongPayload - kSceneDataAt;
constexpr int kDeviceControlRoom = kLongPayload - kDeviceControlDataAt;
constexpr int kGroupControlRoom = kLongPayload - kGroupControlDataAt;
static_assert(veltra::catalogue::data_room("scene_bind_group_v2", kLongPayload) == kGroupSceneRoom);
static_assert(veltra::catalogue::data_room("device_control_v2", kLongPayload) ==
              kDeviceControlRoom);
static_assert(veltra::catalogue::data_room("group_control_v2", kLongPayload) == kGroupControlRoom);

// Width of the virtual device mask, which fills the two bytes written by one put_le16.
constexpr int kMaskBits = 16;

// Counts the bytes after it, modulo 256.
std::uint8_t count_byte(int data_len, unsigned header_bytes) {
    // header_bytes are the fixed bytes between the count and the data. The sum is made in unsigned
    // arithmetic, where wrapping is defined, and the cast keeps the low eight bits: 7 data bytes
    // and 5 header bytes give 12.
    return static_cast<std::uint8_t>(static_cast<unsigned>(data_len) + header_bytes);
}

// Bytes 1 to 10 of both group scene payloads; byte 0 is left as it is.
void write_group_scene(std::uint8_t group_id, std::uint16_t dev_type, std::uint32_t scene_id,
                       std::uint8_t count, SceneOp op, std::uint8_t *payload) {
    // The parameter op does not hide the namespace alias here, because a name before :: is looked
    // up among namespaces and types only. The plain op written to byte 7 is the parameter.
    payload[1] = op::kGroupScene;
    put_le16(payload + 2, dev_type);
    payload[4] = group_id;
    // Counts bytes 6 to 10 and any data after them, which is where the 5 in both callers comes
    // from.
    payload[5] = count;
    payload[6] = 0x00;
    payload[7] = op;
    convertSceneIdToStruct(scene_id, payload + 8);
}

// Every command of the family: flag bit 1, the whole area, addr's high byte
// as the address nibble (0 for group commands).
template <class Build>
int send(std::uint16_t addr, std::uint8_t *out, std::uint32_t out_len, Build &&build) {
    // The used length that the package_ builders return is ignored; the frame gets kLongPayload
    // whatever they wrote. The lambdas capture by reference and are meant to run within this call.
    return run_command({.out = out, .out_len = out_len, .addr = addr, .payload_len = kLongPayload},
                       build);
}

// The same with caller data, which must be there and fit its room.
template <class Build>
int send_data(std::uint16_t addr, const std::uint8_t *data, int data_len, int room,
              std::uint8_t *out, std::uint32_t out_len, Build &&build) {
    // The builders copy data_len bytes without a limit of their own, so this check against the
    // room is what keeps the copy inside the 18 bytes. Each caller must pass the room that belongs
    // to its builder.
    return run_command({.out = out,
                        .out_len = out_len,
                        .checks = std::array{present(data), fits(data_len, room)},
                        .addr = addr,
                        .payload_len = kLongPayload},
                       build);
}

} // namespace

extern "C" {

// Byte 3 tells the two Alexa payloads apart besides the opcode: 0 here, 1 in the set form, which
// adds the state after it.
VELTRA_API int package_alexa_query_command(uint8_t addr_lo, uint8_t *payload) {
    put_lead(payload, op::kAlexaQuery);
    payload[2] = addr_lo;
    payload[3] = 0x00;
    return 4;
}

VELTRA_API int package_alexa_set_command(uint8_t addr_lo, uint8_t alexa_state, uint8_t *payload) {
    put_lead(payload, op::kAlexaSet);
    payload[2] = addr_lo;
    payload[3] = 0x01;
    payload[4] = alexa_state;
    return 5;
}

// With 7 data bytes the count is 12 and the returned length 18, a full area. The builder writes
// past that for longer data, so direct callers have to size the payload themselves.
VELTRA_API int package_group_scene_add(uint8_t group_id, uint16_t dev_type, uint32_t scene_id,
                                       const uint8_t *data, int data_len, uint8_t *payload) {
    write_group_scene(group_id, dev_type, scene_id, count_byte(data_len, 5), kSceneAdd, payload);
    put_data(payload + kSceneDataAt, data, data_len);
    return data_len + kSceneDataAt;
}

// The count is the constant 5 because nothing follows the identifier, which ends at byte 10.
VELTRA_API int package_group_scene_delete(uint8_t group_id, uint16_t dev_type, uint32_t scene_id,
                                          uint8_t *payload) {
    write_group_scene(group_id, dev_type, scene_id, 0x05, kSceneDelete, payload);
    return kSceneDataAt;
}

// Starts at byte 1 and leaves byte 0 as the buffer had it. The count covers the address byte and
// the data: 14 data bytes give count 15 and length 18.
VELTRA_API int package_device_control_v2(uint8_t addr_lo, const uint8_t *data, int data_len,
                                         uint8_t *payload) {
    payload[1] = op::kDeviceControlV2;
    payload[2] = count_byte(data_len, 1);
    payload[3] = addr_lo;
    put_data(payload + kDeviceControlDataAt, data, data_len);
    return data_len + kDeviceControlDataAt;
}

// The 3 counts the two device type bytes and the group byte. The type comes first in the payload
// and in this signature, while veltra_group_control_v2 takes the group first; both are integers,
// so swapped arguments would still compile.
VELTRA_API int package_group_control_v2(uint16_t dev_type, uint8_t group_id, const uint8_t *data,
                                        int data_len, uint8_t *payload) {
    payload[1] = op::kGroupControlV2;
    payload[2] = count_byte(data_len, 3);
    put_le16(payload + 3, dev_type);
    payload[5] = group_id;
    put_data(payload + kGroupControlDataAt, data, data_len);
    return data_len + kGroupControlDataAt;
}

// mask_bit is a bit position, not a mask: 3 becomes 0x0008, written as 08 00, and 15 becomes
// 0x8000, written as 00 80. From 16 on the mask is zero but the payload is still built. The
// comparison also keeps the shift below the width of unsigned.
VELTRA_API int package_vir_dev_bind(uint8_t addr_lo, uint8_t mask_bit, uint16_t virdev_id,
                                    uint8_t virdev_param, uint8_t *payload) {
    payload[1] = op::kVirDevBind;
    payload[2] = addr_lo;
    put_le16(payload + 3, virdev_id);
    payload[5] = virdev_param;
    // Bits past the 16-bit mask have no place in it.
    const unsigned mask = mask_bit < kMaskBits ? 1u << mask_bit : 0u;
    put_le16(payload + 6, static_cast<std::uint16_t>(mask));
    return 8;
}

// Writes bytes 1 to 4 and returns 8, the same length as the bind payload. The other bytes keep
// what the buffer held.
VELTRA_API int package_vir_dev_unbind(uint8_t addr_lo, uint16_t virdev_id, uint8_t *payload) {
    payload[1] = op::kVirDevUnbind;
    payload[2] = addr_lo;
    put_le16(payload + 3, virdev_id);
    return 8;
}

// The time goes low byte first, so 300 is written as 2C 01. The value is passed on without scaling
// or a range check.
VELTRA_API int package_sensor_set_recovery_time(uint8_t addr_lo, uint16_t recovery_time,
                                                uint8_t *payload) {
    put_lead(payload, op::kRecoveryTime);
    payload[2] = addr_lo;
    put_le16(payload + 3, recovery_time);
    return 5;
}

VELTRA_API int package_backlight_brightness(uint8_t addr_lo, uint8_t brightness, uint8_t *payload) {
    put_lead(payload, op::kBacklight);
    payload[2] = addr_lo;
    payload[3] = brightness;
    return 4;
}

VELTRA_API int veltra_device_alexa_state_query_v2(uint16_t addr, uint8_t *out, uint32_t out_len) {
    return send(addr, out, out_len, [&](uint8_t *p) { package_alexa_query_command(lo(addr), p); });
}

VELTRA_API int veltra_device_alexa_state_set_v2(uint16_t addr, uint8_t alexa_state, uint8_t *out,
                                                uint32_t out_len) {
    return send(addr, out, out_len,
                [&](uint8_t *p) { package_alexa_set_command(lo(addr), alexa_state, p); });
}

// Groups have no 16-bit address, so the envelope gets 0 and the group number travels only in the
// payload.
VELTRA_API int veltra_scene_bind_group_v2(uint32_t scene_id, uint8_t group_id, uint16_t dev_type,
                                          const uint8_t *data, int data_len, uint8_t *out,
                                          uint32_t out_len) {
    return send_data(0, data, data_len, kGroupSceneRoom, out, out_len, [&](uint8_t *p) {
        package_group_scene_add(group_id, dev_type, scene_id, data, data_len, p);
    });
}

// Unlike veltra_scene_bind_device, the length goes to the check as given, without raising a
// negative one to zero first.
VELTRA_API int veltra_device_control_v2(uint16_t addr, const uint8_t *data, int data_len,
                                        uint8_t *out, uint32_t out_len) {
    return send_data(addr, data, data_len, kDeviceControlRoom, out, out_len,
                     [&](uint8_t *p) { package_device_control_v2(lo(addr), data, data_len, p); });
}

VELTRA_API int veltra_group_control_v2(uint8_t group_id, uint16_t dev_type, const uint8_t *data,
                                       int data_len, uint8_t *out, uint32_t out_len) {
    return send_data(0, data, data_len, kGroupControlRoom, out, out_len, [&](uint8_t *p) {
        package_group_control_v2(dev_type, group_id, data, data_len, p);
    });
}

// A mask_bit of 16 or more is not refused here; the command is framed with an empty mask.
VELTRA_API int veltra_device_bind_virdev_v2(uint16_t addr, uint8_t mask_bit, uint16_t virdev_id,
                                            uint8_t virdev_param, uint8_t *out, uint32_t out_len) {
    return send(addr, out, out_len, [&](uint8_t *p) {
        package_vir_dev_bind(lo(addr), mask_bit, virdev_id, virdev_param, p);
    });
}

VELTRA_API int veltra_device_unbind_virdev_v2(uint16_t addr, uint16_t virdev_id, uint8_t *out,
                                              uint32_t out_len) {
    return send(addr, out, out_len,
                [&](uint8_t *p) { package_vir_dev_unbind(lo(addr), virdev_id, p); });
}

VELTRA_API int veltra_device_recover_time_v2(uint16_t addr, uint16_t recovery_time, uint8_t *out,
                                             uint32_t out_len) {
    return send(addr, out, out_len,
                [&](uint8_t *p) { package_sensor_set_recovery_time(lo(addr), recovery_time, p); });
}

// The brightness byte is passed through unchanged, with no limit applied on the way.
VELTRA_API int veltra_device_backlight_control_v2(uint16_t addr, uint8_t brightness, uint8_t *out,
                                                  uint32_t out_len) {
    return send(addr, out, out_len,
                [&](uint8_t *p) { package_backlight_brightness(lo(addr), brightness, p); });
}
}
