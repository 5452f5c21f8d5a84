// Provisioning and addressing: discovery, configuration, address and room change.
#include "commands/envelope.hpp"
#include "commands/payload_data.hpp"
#include "protocol/protocol_constants.hpp"

#include <veltra/veltra.h>

#include <cstring>

using namespace veltra::codec;
using namespace veltra::commands;

namespace protocol = veltra::protocol;
namespace op = veltra::protocol::op;

namespace {

// Offset of the network key in both configuration payloads.
constexpr std::uint8_t kConfigKeyOffset = 8;

} // namespace

extern "C" {

// The literal offsets depend on the two length constants: bytes 6 and 7 sit between the did and
// the key, and 12 is the end of the key that starts at byte 8. A change to kDidLen or kKeyLen has
// to be carried into them.
VELTRA_API int package_disc_res(const uint8_t *did, uint8_t addr_lo, uint8_t cfg_value,
                                const uint8_t *keys, uint8_t *payload) {
    std::memcpy(payload, did, protocol::kDidLen);
    payload[6] = addr_lo;
    payload[7] = cfg_value;
    std::memcpy(payload + kConfigKeyOffset, keys, protocol::kKeyLen);
    return 12;
}

// Builds the short form first and appends cnt behind the key, so bytes 0 to 11 are the same in
// both forms and cnt comes last despite its place in the argument list.
VELTRA_API int package_disc_res2(const uint8_t *did, uint8_t addr_lo, uint8_t cnt,
                                 uint8_t cfg_value, const uint8_t *keys, uint8_t *payload) {
    package_disc_res(did, addr_lo, cfg_value, keys, payload);
    payload[12] = cnt;
    return 13;
}

VELTRA_API int package_device_shortaddr(const uint8_t *data, int data_len, uint8_t addr_lo,
                                        uint8_t *payload) {
    // The high nibble counts the bytes after the first one: two zero bytes, the data and the
    // address byte. Six data bytes give (6 + 3) = 9, so byte 0 is 0x91, addr_lo lands at byte 9
    // and the length returned is 10. Four bits hold this count for at most 12 data bytes.
    const int nibble = (data_len + 3) & 0xF;
    payload[0] = static_cast<uint8_t>(nibble << 4 | 0x1);
    payload[1] = 0;
    payload[2] = 0;
    *put_data(payload + 3, data, data_len) = addr_lo;
    return nibble + 1;
}

VELTRA_API int package_device_groupId(uint8_t addr_lo, uint8_t room_id, uint8_t *payload) {
    // Same scheme as package_device_shortaddr: the high nibble 2 counts the two bytes that follow.
    payload[0] = 0x21;
    payload[1] = addr_lo;
    payload[2] = room_id;
    return 3;
}

VELTRA_API int veltra_discover_device(uint8_t *out, uint32_t out_len) {
    return run_command(
        {.out = out, .out_len = out_len, .header_type = kTypeDiscovery, .flag = 0, .keys = nullptr},
        [](uint8_t *) {});
}

VELTRA_API int veltra_device_config(const uint8_t *did, uint16_t addr, uint8_t cnt,
                                    const uint8_t *dev_key, uint8_t *out, uint32_t out_len) {
    // Address 255 takes the short form and 256 the long one. Only the long form carries cnt; for
    // lower addresses the argument is ignored.
    const bool long_form = addr >= 256;
    return run_command({.out = out,
                        .out_len = out_len,
                        .checks = std::array{present(did)},
                        .header_type = kTypeConfig,
                        .flag = 0,
                        .addr = addr,
                        .payload_len = long_form ? kLongPayload : kShortPayload,
                        .keys = dev_key,
                        // The payload carries the network key: keep it out of the log.
                        .secret = {kConfigKeyOffset, protocol::kKeyLen}},
                       [&](uint8_t *p) {
                           // Two keys are in play: dev_key goes to the envelope, while global_keys
                           // is what gets copied into the payload.
                           if (long_form) {
                               package_disc_res2(did, lo(addr), cnt, 1, global_keys, p);
                           } else {
                               package_disc_res(did, lo(addr), 1, global_keys, p);
                           }
                       });
}

VELTRA_API int veltra_device_modify_addr(const uint8_t *did, uint16_t addr, uint8_t *out,
                                         uint32_t out_len) {
    // The builder reads kDidLen bytes through did, which is why did is in the checks.
    return run_command(
        {.out = out, .out_len = out_len, .checks = std::array{present(did)}, .addr = addr},
        [&](uint8_t *p) { package_device_shortaddr(did, protocol::kDidLen, lo(addr), p); });
}

VELTRA_API int veltra_device_modify_roomId(uint16_t addr, uint8_t room_id, uint8_t *out,
                                           uint32_t out_len) {
    return run_command({.out = out, .out_len = out_len, .addr = addr},
                       [&](uint8_t *p) { package_device_groupId(lo(addr), room_id, p); });
}
}
