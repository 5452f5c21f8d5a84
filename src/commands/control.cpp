// Device and group control: control data, group music, bath lists, colour and
// delay modes.
#include "commands/catalogue/command_catalogue.hpp"
#include "commands/envelope.hpp"
#include "commands/first_generation.hpp"
#include "protocol/protocol_constants.hpp"

#include <veltra/veltra.h>

using namespace veltra::codec;
using namespace veltra::commands;

namespace protocol = veltra::protocol;
namespace op = veltra::protocol::op;

namespace {

// Also sizes the stack list in veltra_bath_control, so the count check there must keep using this
// same constant.
constexpr std::uint32_t kMaxBathAddrs = 5;

// Fixed bytes in front of the caller data, opcode byte included.
constexpr int kDeviceControlFixed = 2; // opcode, address
// The device type takes two bytes, which makes four with the opcode byte and the group.
constexpr int kGroupControlFixed = 4;  // opcode, device type, group
constexpr int kColorModeFixed = 3;     // opcode, target, mode
constexpr int kGroupMusicFixed = 2;    // opcode, group
constexpr int kBathFixed = 1;          // opcode; data and addresses share the rest

// The length nibble is the tighter limit here: 18 - 3 leaves 15 framed bytes, but the nibble
// counts at most 15 bytes after the opcode and two of those are target and mode, so 13 remain for
// data.
constexpr int kColorModeRoom = nibble_room(kColorModeFixed, kLongPayload);
// Bath control and group music only ever send 12 bytes.
constexpr int kGroupMusicRoom = nibble_room(kGroupMusicFixed, kShortPayload);
// With a 12-byte payload the frame is the tighter limit: 12 - 1 = 11 bytes, split between data and
// addresses.
constexpr int kBathRoom = nibble_room(kBathFixed, kShortPayload);

namespace catalogue = veltra::catalogue;
// These assertions tie the catalogue's limits to the layouts used here, so changing only one side
// stops the build. Device control has room for 10 data bytes in the short payload and 14 in the
// long one.
static_assert(catalogue::data_room("device_control", kShortPayload) ==
              nibble_room(kDeviceControlFixed, kShortPayload));
static_assert(catalogue::data_room("device_control", kLongPayload) ==
              nibble_room(kDeviceControlFixed, kLongPayload));
// Two fields more than device control: 8 data bytes in the short payload, 12 in the long one.
static_assert(catalogue::data_room("group_control", kShortPayload) ==
              nibble_room(kGroupControlFixed, kShortPayload));
static_assert(catalogue::data_room("group_control", kLongPayload) ==
              nibble_room(kGroupControlFixed, kLongPayload));
static_assert(catalogue::data_room("device_color_mode", kLongPayload) == kColorModeRoom);
static_assert(catalogue::data_room("group_color_mode", kLongPayload) == kColorModeRoom);
static_assert(catalogue::data_room("group_music", kShortPayload) == kGroupMusicRoom);
static_assert(catalogue::data_room("bath_control", kShortPayload) == kBathRoom);
// The catalogue's address limit must equal the one that bounds the copy in veltra_bath_control.
static_assert(catalogue::find_param("bath_control", "addrs")->max == kMaxBathAddrs);
static_assert(catalogue::find_param("device_delay_mode", "delay_info")->max ==
              protocol::kDelayInfoLen);

// Each address takes one byte from the data: 2 addresses leave 9 bytes, 5 leave 6. This runs while
// the check array is being built, before any check is evaluated, so it has to accept every count.
constexpr int bath_data_room(std::uint32_t addr_count) {
    // A count above the limit is rejected before this room matters.
    return addr_count <= kMaxBathAddrs ? kBathRoom - static_cast<int>(addr_count) : 0;
}

using ColorModeBuilder = int (*)(std::uint8_t, std::uint8_t, const std::uint8_t *, int,
                                 std::uint8_t *);

// Shared by the device and group commands, which differ only in the builder and the target. Unlike
// device and group control, an empty data block is rejected.
int color_mode(ColorModeBuilder build, Target to, std::uint8_t mode, const std::uint8_t *data,
               std::uint8_t data_len, std::uint8_t *out, std::uint32_t out_len) {
    // The builder's return value is dropped because the frame length comes from payload_len; bytes
    // the builder leaves unwritten stay zero.
    return run_command(
        {.out = out,
         .out_len = out_len,
         .checks = std::array{nonzero(data_len), present(data), fits(data_len, kColorModeRoom)},
         .addr = to.addr,
         .payload_len = kLongPayload},
        [&](std::uint8_t *p) { build(to.id, mode, data, data_len, p); });
}

} // namespace

extern "C" {

// The package_ builders check nothing: the caller supplies valid pointers and a payload large
// enough for the opcode byte, the fields and the data. The veltra_ commands run their checks
// before calling them.
VELTRA_API int package_device_control(uint8_t addr_lo, const uint8_t *data, int data_len,
                                      uint8_t *payload) {
    return put_opcode_payload(payload, op::kDeviceControl, {addr_lo}, data, data_len);
}

// The device type goes out low byte first: 0x1234 is written as 34 12, followed by the group. With
// 5 data bytes the nibble is 3 + 5 = 8 and the result is 9.
VELTRA_API int package_broadcast_control(uint16_t dev_type, uint8_t group_id, const uint8_t *data,
                                         int data_len, uint8_t *payload) {
    return put_opcode_payload(payload, op::kGroupControl,
                              {lo(dev_type), static_cast<uint8_t>(dev_type >> 8), group_id}, data,
                              data_len);
}

VELTRA_API int package_music_control(uint8_t group_id, const uint8_t *data, int data_len,
                                     uint8_t *payload) {
    return put_opcode_payload(payload, op::kGroupMusic, {group_id}, data, data_len);
}

// The peer sees one combined count, since the nibble covers data and addresses together: 4 data
// bytes and 2 addresses give nibble 6 and a return value of 7.
VELTRA_API int package_bath_control(const uint8_t *addr_lo_list, uint32_t addr_count,
                                    const uint8_t *data, int data_len, uint8_t *payload) {
    // Data comes first here, the address bytes after it.
    const unsigned nibble = length_nibble(addr_count, data_len);
    payload[0] = opcode_byte(nibble, op::kBathControl);
    // The inner call returns the position after the data, which is where the address bytes start.
    put_data(put_data(payload + 1, data, data_len), addr_lo_list, static_cast<int>(addr_count));
    return static_cast<int>(nibble) + 1;
}

VELTRA_API int package_scene_control(uint8_t addr_lo, uint8_t mode, const uint8_t *data,
                                     int data_len, uint8_t *payload) {
    return put_opcode_payload(payload, op::kDeviceColorMode, {addr_lo, mode}, data, data_len);
}

VELTRA_API int package_groupId_scene_control(uint8_t group_id, uint8_t mode, const uint8_t *data,
                                             int data_len, uint8_t *payload) {
    return put_opcode_payload(payload, op::kGroupColorMode, {group_id, mode}, data, data_len);
}

// Reads exactly kDelayInfoLen bytes from delay_info, so a shorter buffer would be read past its
// end.
VELTRA_API int package_delayed_operation(uint8_t addr_lo, const uint8_t *delay_info,
                                         uint8_t *payload) {
    return put_opcode_payload(payload, op::kDeviceDelay, {addr_lo}, delay_info,
                              protocol::kDelayInfoLen);
}

VELTRA_API int package_delayed_group_operation(uint8_t group_id, const uint8_t *delay_info,
                                               uint8_t *payload) {
    return put_opcode_payload(payload, op::kGroupDelay, {group_id}, delay_info,
                              protocol::kDelayInfoLen);
}

// The address is split: its low byte goes into the payload, its high bits into the frame header. A
// data_len of 0 is accepted as long as data is not null.
VELTRA_API int veltra_device_control(uint16_t addr, const uint8_t *data, int data_len, uint8_t *out,
                                     uint32_t out_len, uint8_t long_payload) {
    // The chosen length sets both the framed size and the data limit, so it is worked out once and
    // used for both.
    const int payload_len = payload_len_for(long_payload);
    return run_command(
        {.out = out,
         .out_len = out_len,
         .checks = std::array{present(data),
                              fits(data_len, nibble_room(kDeviceControlFixed, payload_len))},
         .addr = addr,
         .payload_len = payload_len},
        [&](uint8_t *p) { package_device_control(lo(addr), data, data_len, p); });
}

// No address is given, so the header's address nibble stays 0 and the group byte in the payload
// selects the receivers. Note that the builder takes device type and group in the opposite order.
VELTRA_API int veltra_group_control(uint8_t group_id, uint16_t dev_type, const uint8_t *data,
                                    int data_len, uint8_t *out, uint32_t out_len,
                                    uint8_t long_payload) {
    const int payload_len = payload_len_for(long_payload);
    return run_command(
        {.out = out,
         .out_len = out_len,
         .checks = std::array{present(data),
                              fits(data_len, nibble_room(kGroupControlFixed, payload_len))},
         .payload_len = payload_len},
        [&](uint8_t *p) { package_broadcast_control(dev_type, group_id, data, data_len, p); });
}

// Takes 1 to 5 addresses and always sends the short payload.
VELTRA_API int veltra_bath_control(const uint16_t *addrs, uint32_t addr_count, const uint8_t *data,
                                   int data_len, uint8_t *out, uint32_t out_len) {
    // Order matters: the count limit comes before the data check, so too many addresses report
    // that message and not a bad data length.
    return run_command({.out = out,
                        .out_len = out_len,
                        .checks = std::array{present(data), present(addrs), nonzero(addr_count),
                                             at_most_addrs(addr_count, kMaxBathAddrs),
                                             fits(data_len, bath_data_room(addr_count))},
                        // Only the first address has its high bits sent.
                        .addr_of_first = addrs},
                       [&](uint8_t *p) {
                           // The checks have already limited addr_count to the size of this list,
                           // so the loop cannot run past it.
                           uint8_t addr_lo_list[kMaxBathAddrs] = {};
                           for (uint32_t i = 0; i < addr_count; ++i) {
                               addr_lo_list[i] = lo(addrs[i]);
                           }
                           package_bath_control(addr_lo_list, addr_count, data, data_len, p);
                       });
}

// The caller's header_flag replaces the envelope's default flag of 1; the payload keeps the
// default short length.
VELTRA_API int veltra_group_music(uint8_t group_id, uint8_t header_flag, const uint8_t *data,
                                  int data_len, uint8_t *out, uint32_t out_len) {
    return run_command({.out = out,
                        .out_len = out_len,
                        .checks = std::array{present(data), fits(data_len, kGroupMusicRoom)},
                        .flag = header_flag},
                       [&](uint8_t *p) { package_music_control(group_id, data, data_len, p); });
}

// Accepts 1 to 13 data bytes and always frames the long payload.
VELTRA_API int veltra_device_color_mode(uint16_t addr, uint8_t mode, const uint8_t *data,
                                        uint8_t data_len, uint8_t *out, uint32_t out_len) {
    return color_mode(package_scene_control, device(addr), mode, data, data_len, out, out_len);
}

// The group id takes the place of the address byte, and the header's address nibble is 0.
VELTRA_API int veltra_group_color_mode(uint8_t group_id, uint8_t mode, const uint8_t *data,
                                       uint8_t data_len, uint8_t *out, uint32_t out_len) {
    return color_mode(package_groupId_scene_control, group(group_id), mode, data, data_len, out,
                      out_len);
}

// The record has a fixed size, so send_record checks only that the pointer is not null; the caller
// must provide kDelayInfoLen bytes.
VELTRA_API int veltra_device_delay_mode(uint16_t addr, const uint8_t *delay_info, uint8_t *out,
                                        uint32_t out_len) {
    return send_record(package_delayed_operation, device(addr), delay_info, out, out_len);
}

VELTRA_API int veltra_group_delay_mode(uint8_t group_id, const uint8_t *delay_info, uint8_t *out,
                                       uint32_t out_len) {
    return send_record(package_delayed_group_operation, group(group_id), delay_info, out, out_len);
}
}
