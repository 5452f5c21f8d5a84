// Group membership and status: many devices in one frame through a 104-bit
// address bitmap counted from a base address.
#include "codec/envelope.hpp"

#include <veltra/veltra.h>

#include <array>
#include <cstdlib>
#include <cstring>

using namespace veltra::codec;

namespace {

constexpr std::uint8_t kOpStatus = 0x40;
constexpr std::uint8_t kOpGroup = 0x41;
constexpr std::uint8_t kOpTempGroup = 0x45;
constexpr std::uint8_t kTempGroupId = 253;

constexpr int kBitmapAt = 5;
constexpr std::uint32_t kBitmapBits = 104;
constexpr std::size_t kBitmapLen = kBitmapBits / 8;

// Low bytes as the builders take them; 0 marks an empty entry.
using LowBytes = std::array<std::uint8_t, kBitmapBits>;

std::uint8_t offset_from(std::uint8_t base, std::uint8_t low) {
    return static_cast<std::uint8_t>(low - base);
}

void write_bitmap(std::uint8_t base, const std::uint8_t *list, std::uint32_t list_len,
                  std::uint8_t *bitmap) {
    std::memset(bitmap, 0, kBitmapLen);
    for (std::uint32_t i = 0; i < list_len; ++i) {
        if (list[i] == 0) continue;
        const std::uint8_t k = offset_from(base, list[i]);
        if (k < kBitmapBits) bitmap[k / 8] = static_cast<std::uint8_t>(bitmap[k / 8] | 1u << k % 8);
    }
}

// Bytes 0 to 4 of the status and membership payloads: lead, opcode, a value, 0, base.
void write_v2_bitmap_head(std::uint8_t op, std::uint8_t value, std::uint8_t base,
                          std::uint8_t *payload) {
    payload[0] = 0x00;
    payload[1] = op;
    payload[2] = value;
    payload[3] = 0x00;
    payload[4] = base;
}

// Each address takes the entry of its offset from the first one, so any
// number of addresses fits and those beyond the bitmap drop out. The entry at
// index 0 is always the first address's low byte, which the temporary group
// builder reads as its base.
LowBytes by_offset(const std::uint16_t *addrs, std::uint32_t count) {
    LowBytes list{};
    const std::uint8_t base = lo(addrs[0]);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t k = offset_from(base, lo(addrs[i]));
        if (k < kBitmapBits) list[k] = lo(addrs[i]);
    }
    return list;
}

Command group_frame(std::uint8_t *out, std::uint32_t out_len, std::uint16_t addr) {
    return {.out = out, .out_len = out_len, .addr = addr, .payload_len = kLongPayload};
}

// The two group-adding commands take 1 to 104 addresses.
template <class Build, class Draw = NoDraw>
int run_adding(const std::uint16_t *addrs, std::uint32_t count, std::uint8_t *out,
               std::uint32_t out_len, Build &&build, Draw &&draw = {}) {
    return run_command(
        {.out = out,
         .out_len = out_len,
         .checks = {nonzero(count), present(addrs), at_most_addrs(count, kBitmapBits)},
         .payload_len = kLongPayload},
        build, draw);
}

} // namespace

extern "C" {

VELTRA_API int package_query_device_status(uint8_t base, const uint8_t *addr_lo_list,
                                           uint32_t list_len, uint8_t query_code,
                                           uint8_t *payload) {
    write_v2_bitmap_head(kOpStatus, query_code, base, payload);
    if (base == 0) {
        // Base 0 is the all-devices form: the list does not count.
        std::memset(payload + kBitmapAt, 0, kBitmapLen);
        payload[kBitmapAt] = 0x01;
    } else {
        write_bitmap(base, addr_lo_list, list_len, payload + kBitmapAt);
    }
    return kLongPayload;
}

VELTRA_API int package_bath_fixed_group(uint8_t base, const uint8_t *addr_lo_list,
                                        uint32_t list_len, uint8_t group_id, uint8_t *payload) {
    write_v2_bitmap_head(kOpGroup, group_id, base, payload);
    write_bitmap(base, addr_lo_list, list_len, payload + kBitmapAt);
    return kLongPayload;
}

VELTRA_API int package_bath_temp_group(const uint8_t *addr_lo_list, uint32_t list_len,
                                       uint8_t group_id, uint16_t random_word, uint8_t *payload) {
    const std::uint8_t base = list_len > 0 ? addr_lo_list[0] : 0;
    payload[0] = kOpTempGroup;
    payload[1] = group_id;
    payload[2] = base;
    payload[3] = lo(random_word);
    payload[4] = static_cast<std::uint8_t>(random_word >> 8);
    write_bitmap(base, addr_lo_list, list_len, payload + kBitmapAt);
    return kLongPayload;
}

VELTRA_API int package_remove_fixed_group(uint16_t addr, uint8_t group_id, uint8_t *payload) {
    write_v2_bitmap_head(kOpGroup, group_id, lo(addr), payload);
    std::memset(payload + kBitmapAt, 0, kBitmapLen);
    return kLongPayload;
}

VELTRA_API int veltra_query_all_device_status_v2(const uint16_t *addrs, uint32_t addr_count,
                                                 uint8_t query_code, uint8_t *out,
                                                 uint32_t out_len) {
    const bool all_devices = addrs == nullptr || addr_count == 0;
    return run_command(group_frame(out, out_len, all_devices ? 0 : addrs[0]), [&](uint8_t *p) {
        if (all_devices) {
            package_query_device_status(0, nullptr, 0, query_code, p);
        } else {
            const LowBytes list = by_offset(addrs, addr_count);
            package_query_device_status(lo(addrs[0]), list.data(), kBitmapBits, query_code, p);
        }
    });
}

VELTRA_API int veltra_add_device_to_group_v2(uint8_t group_id, const uint16_t *addrs,
                                             uint32_t addr_count, uint8_t *out, uint32_t out_len) {
    return run_adding(addrs, addr_count, out, out_len, [&](uint8_t *p) {
        const LowBytes list = by_offset(addrs, addr_count);
        package_bath_fixed_group(lo(addrs[0]), list.data(), kBitmapBits, group_id, p);
    });
}

VELTRA_API int veltra_add_device_to_temp_group_v2(const uint16_t *addrs, uint32_t addr_count,
                                                  uint8_t *out, uint32_t out_len) {
    std::uint16_t random_word = 0;
    return run_adding(
        addrs, addr_count, out, out_len,
        [&](uint8_t *p) {
            const LowBytes list = by_offset(addrs, addr_count);
            package_bath_temp_group(list.data(), kBitmapBits, kTempGroupId, random_word, p);
        },
        // Drawn before the sequence step, so on the first command after load
        // the counter's random start is the second draw.
        [&] { random_word = static_cast<std::uint16_t>(std::rand() & 0xFFFF); });
}

VELTRA_API int veltra_remove_group_v2(uint8_t group_id, uint16_t addr, uint8_t *out,
                                      uint32_t out_len) {
    return run_command(group_frame(out, out_len, addr),
                       [&](uint8_t *p) { package_remove_fixed_group(addr, group_id, p); });
}
}
