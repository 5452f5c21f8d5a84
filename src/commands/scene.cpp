// Scenes and panels: scene recall, scene membership of devices, panel binding.
#include "commands/catalogue/command_catalogue.hpp"
#include "commands/envelope.hpp"
#include "commands/first_generation.hpp"
#include "protocol/protocol_constants.hpp"

#include <veltra/veltra.h>

#include <algorithm>

using namespace veltra::codec;
using namespace veltra::commands;

namespace protocol = veltra::protocol;
namespace op = veltra::protocol::op;

namespace {

// Payload byte 2 of the room scene operations.
enum SceneOperation : std::uint8_t {
    // These values are written into the payload as they are, so they must not be renumbered. Add,
    // remove, exception and super panel are followed by a scene identifier; the default command
    // puts an index and a value there instead.
    kSceneAdd = 0,
    kSceneRemove = 1,
    kSceneDefaultCommand = 2,
    kSceneException = 3,
    kSceneSuperPanel = 4,
};

// Opcode, address, operation and scene identifier in front of an add's data.
constexpr int kSceneAddFixed = 3 + protocol::kSceneIdLen;
// Ties the data room the catalogue announces to the limit veltra_scene_bind_device enforces, once
// for each payload length, so that the two cannot drift apart unnoticed.
static_assert(veltra::catalogue::data_room("scene_bind_device", kShortPayload) ==
              nibble_room(kSceneAddFixed, kShortPayload));
static_assert(veltra::catalogue::data_room("scene_bind_device", kLongPayload) ==
              nibble_room(kSceneAddFixed, kLongPayload));

// Address byte, operation byte and scene identifier, then data.
int put_room_scene(std::uint8_t *payload, std::uint8_t addr_lo, SceneOperation operation,
                   std::uint32_t scene_id, const std::uint8_t *data = nullptr, int data_len = 0) {
    // The identifier is split first because the opcode payload takes its fixed fields as single
    // bytes. The list names id[0] to id[2] one by one, so a change to kSceneIdLen has to be
    // repeated there and in convertSceneIdToStruct. With the default arguments nothing follows the
    // identifier.
    std::uint8_t id[protocol::kSceneIdLen];
    convertSceneIdToStruct(scene_id, id);
    return put_opcode_payload(payload, op::kRoomScene, {addr_lo, operation, id[0], id[1], id[2]},
                              data, data_len);
}

// The scene commands aimed at a device: no checks of their own, and the
// caller chooses the payload length.
Envelope to_device(std::uint16_t addr, std::uint8_t *out, std::uint32_t out_len,
                   std::uint8_t long_payload) {
    // Leaves the checks unset, which suits callers that hand over no data pointer.
    // veltra_scene_bind_device does take one and so fills in its own envelope.
    return {
        .out = out, .out_len = out_len, .addr = addr, .payload_len = payload_len_for(long_payload)};
}

// Remove and exception differ only in their builder.
using MembershipBuilder = int (*)(std::uint8_t, std::uint32_t, std::uint8_t *);

// Both builders share one signature, so a plain function pointer is enough. The length the builder
// returns is dropped, because payload_len is already settled in the envelope.
int scene_membership(MembershipBuilder build, std::uint32_t scene_id, std::uint16_t addr,
                     std::uint8_t *out, std::uint32_t out_len, std::uint8_t long_payload) {
    return run_command(to_device(addr, out, out_len, long_payload),
                       [&](std::uint8_t *p) { build(lo(addr), scene_id, p); });
}

} // namespace

extern "C" {

// Writes the high byte first, unlike put_le16, and drops bits 24 to 31: 0x01020304 becomes 02 03
// 04. dst needs three bytes.
VELTRA_API void convertSceneIdToStruct(uint32_t scene_id, uint8_t *dst) {
    dst[0] = static_cast<uint8_t>(scene_id >> 16);
    dst[1] = static_cast<uint8_t>(scene_id >> 8);
    dst[2] = static_cast<uint8_t>(scene_id);
}

// Recalls a scene by passing the three identifier bytes, high byte first, to
// package_room_scene_query, which writes the scene control opcode.
VELTRA_API int package_room_scene_control(uint32_t scene_id, uint8_t *payload) {
    uint8_t id[protocol::kSceneIdLen];
    convertSceneIdToStruct(scene_id, id);
    return package_room_scene_query(id[0], id[1], id[2], payload);
}

VELTRA_API int package_room_scene_add(uint8_t addr_lo, uint32_t scene_id, const uint8_t *data,
                                      int data_len, uint8_t *payload) {
    return put_room_scene(payload, addr_lo, kSceneAdd, scene_id, data, data_len);
}

VELTRA_API int package_room_scene_delete(uint8_t addr_lo, uint32_t scene_id, uint8_t *payload) {
    return put_room_scene(payload, addr_lo, kSceneRemove, scene_id);
}

VELTRA_API int package_room_scene_except(uint8_t addr_lo, uint32_t scene_id, uint8_t *payload) {
    return put_room_scene(payload, addr_lo, kSceneException, scene_id);
}

// The scene bits sit in the high nibble and the panel in the low one. Scene 0x010203 has 2 in bits
// 8 to 11, so with panel_byte 0x35 the joined byte is 0x25; the upper half of panel_byte is
// discarded. It follows the full identifier as one data byte.
VELTRA_API int package_pannel_scene_delete(uint8_t addr_lo, uint32_t scene_id, uint8_t panel_byte,
                                           uint8_t *payload) {
    // Panels read scene bits 8-11 beside the panel nibble in one byte.
    const uint8_t joined =
        static_cast<uint8_t>(((scene_id >> 8) & 0xFu) << 4 | (panel_byte & 0xFu));
    return put_room_scene(payload, addr_lo, kSceneRemove, scene_id, &joined, 1);
}

VELTRA_API int package_super_panel_bind(uint8_t addr_lo, uint32_t scene_id, const uint8_t *data,
                                        int data_len, uint8_t *payload) {
    return put_room_scene(payload, addr_lo, kSceneSuperPanel, scene_id, data, data_len);
}

// No scene identifier here: the index and the value take its three bytes. The value goes low byte
// first, so 0x1234 is written as 34 12, the reverse of the identifier's order.
VELTRA_API int package_room_scene_modify_default_command(uint8_t addr_lo, uint8_t default_index,
                                                         uint16_t default_value,
                                                         const uint8_t *data, int data_len,
                                                         uint8_t *payload) {
    return put_opcode_payload(payload, op::kRoomScene,
                              {addr_lo, kSceneDefaultCommand, default_index, lo(default_value),
                               static_cast<uint8_t>(default_value >> 8)},
                              data, data_len);
}

// Shares its operation byte with the modify form. What sets the two apart is that this one stops
// after the index and carries neither value nor data.
VELTRA_API int package_room_scene_reset_default_command(uint8_t addr_lo, uint8_t default_index,
                                                        uint8_t *payload) {
    return put_opcode_payload(payload, op::kRoomScene,
                              {addr_lo, kSceneDefaultCommand, default_index});
}

// The three bytes are written in the order given, so a caller with a scene number has to split it
// high byte first, as package_room_scene_control does.
VELTRA_API int package_room_scene_query(uint8_t byte1, uint8_t byte2, uint8_t byte3,
                                        uint8_t *payload) {
    return put_opcode_payload(payload, op::kSceneControl, {byte1, byte2, byte3});
}

// Gives the envelope no address, since the scene itself is what the command names.
VELTRA_API int veltra_scene_control(uint32_t scene_id, uint8_t *out, uint32_t out_len,
                                    uint8_t long_payload) {
    return run_command(
        {.out = out, .out_len = out_len, .payload_len = payload_len_for(long_payload)},
        [&](uint8_t *p) { package_room_scene_control(scene_id, p); });
}

VELTRA_API int veltra_scene_remove_device(uint32_t scene_id, uint16_t addr, uint8_t *out,
                                          uint32_t out_len, uint8_t long_payload) {
    return scene_membership(package_room_scene_delete, scene_id, addr, out, out_len, long_payload);
}

VELTRA_API int veltra_scene_exception_device(uint32_t scene_id, uint16_t addr, uint8_t *out,
                                             uint32_t out_len, uint8_t long_payload) {
    return scene_membership(package_room_scene_except, scene_id, addr, out, out_len, long_payload);
}

VELTRA_API int veltra_scene_bind_device(uint32_t scene_id, uint16_t addr, const uint8_t *data,
                                        int data_len, uint8_t *out, uint32_t out_len,
                                        uint8_t long_payload) {
    // Computed once, so that the room check and the frame use the same length. long_payload
    // therefore also decides how much data is accepted.
    const int payload_len = payload_len_for(long_payload);
    return run_command(
        {.out = out,
         .out_len = out_len,
         // A negative length is no data here, as the builder reads it.
         .checks = std::array{present(data), fits(std::max(data_len, 0),
                                                  nibble_room(kSceneAddFixed, payload_len))},
         .addr = addr,
         .payload_len = payload_len},
        [&](uint8_t *p) { package_room_scene_add(lo(addr), scene_id, data, data_len, p); });
}

// The panel byte travels as one byte of ordinary add data, whole and unjoined. Unbinding differs:
// it sends the byte that package_pannel_scene_delete puts together.
VELTRA_API int veltra_scene_bind_panel(uint32_t scene_id, uint16_t addr, uint8_t panel_byte,
                                       uint8_t *out, uint32_t out_len, uint8_t long_payload) {
    return veltra_scene_bind_device(scene_id, addr, &panel_byte, 1, out, out_len, long_payload);
}

// Not routed through scene_membership, because this builder needs the panel byte as a fourth
// argument.
VELTRA_API int veltra_scene_unbind_panel(uint32_t scene_id, uint16_t addr, uint8_t panel_byte,
                                         uint8_t *out, uint32_t out_len, uint8_t long_payload) {
    return run_command(to_device(addr, out, out_len, long_payload), [&](uint8_t *p) {
        package_pannel_scene_delete(lo(addr), scene_id, panel_byte, p);
    });
}

// Uses the super panel operation instead of add. The single data byte is a local parameter with a
// fixed length, so no data checks are listed.
VELTRA_API int veltra_scene_bind_super_panel(uint32_t scene_id, uint16_t addr, uint8_t panel_byte,
                                             uint8_t *out, uint32_t out_len, uint8_t long_payload) {
    return run_command(to_device(addr, out, out_len, long_payload), [&](uint8_t *p) {
        package_super_panel_bind(lo(addr), scene_id, &panel_byte, 1, p);
    });
}
}
