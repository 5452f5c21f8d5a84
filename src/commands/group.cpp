// Group membership and status: many devices in one frame through a 104-bit
// address bitmap counted from a base address.
#include "commands/catalogue/command_catalogue.hpp"
#include "commands/envelope.hpp"
#include "commands/payload_data.hpp"
#include "protocol/protocol_constants.hpp"

#include <veltra/veltra.h>

#include <cstdlib>

using namespace veltra::codec;
using namespace veltra::commands;

namespace protocol = veltra::protocol;
namespace op = veltra::protocol::op;

namespace {

constexpr std::uint8_t kTempGroupId = 253;

constexpr int kBitmapAt = 5;
constexpr std::uint32_t kBitmapBits = 104;
constexpr std::size_t kBitmapLen = kBitmapBits / 8;
static_assert(veltra::catalogue::find_param("add_device_to_group_v2", "addrs")->window ==
              kBitmapBits);
static_assert(veltra::catalogue::find_param("add_device_to_temp_group_v2", "addrs")->max ==
              kBitmapBits);

// The 104 bits as one number, bit k for offset k; kept in two words so that
// marking stays in registers and the bytes are stored once.
struct Bitmap {
    std::uint64_t low = 0;  // offsets 0 to 63
    std::uint64_t high = 0; // offsets 64 to 103

    // Bitmap byte i, offset 8i first.
    std::uint8_t byte(std::size_t i) const {
        return static_cast<std::uint8_t>(i < 8 ? low >> (8 * i) : high >> (8 * (i - 8)));
    }
};

// Sets the bit of a low byte's offset from the base. 0 marks an empty entry
// and sets nothing; offsets wrap, and those past 103 have no bit.
void mark(Bitmap &bitmap, std::uint8_t base, std::uint8_t low) {
    if (low == 0) return;
    const auto k = static_cast<std::uint8_t>(low - base);
    if (k < 64) {
        bitmap.low |= std::uint64_t{1} << k;
    } else if (k < kBitmapBits) {
        bitmap.high |= std::uint64_t{1} << (k - 64);
    }
}

// The builders' form: a list of low bytes.
Bitmap bitmap_of_list(std::uint8_t base, const std::uint8_t *list, std::uint32_t list_len) {
    Bitmap bitmap{};
    for (std::uint32_t i = 0; i < list_len; ++i)
        mark(bitmap, base, list[i]);
    return bitmap;
}

// The commands' form: addresses counted from the first one. Any number of
// addresses gives the same bitmap as the builders' 104-entry list.
Bitmap bitmap_of_addrs(const std::uint16_t *addrs, std::uint32_t count) {
    Bitmap bitmap{};
    for (std::uint32_t i = 0; i < count; ++i)
        mark(bitmap, lo(addrs[0]), lo(addrs[i]));
    return bitmap;
}

// Status query with base 0: every device, whatever the list holds.
constexpr Bitmap kAllDevices = {.low = 1};

void put_bitmap(const Bitmap &bitmap, std::uint8_t *payload) {
    for (std::size_t i = 0; i < kBitmapLen; ++i)
        payload[kBitmapAt + i] = bitmap.byte(i);
}

// The status and membership payloads: lead, opcode, a value, 0, base, bitmap.
void put_v2_bitmap_payload(std::uint8_t op, std::uint8_t value, std::uint8_t base,
                           const Bitmap &bitmap, std::uint8_t *payload) {
    payload[0] = 0x00;
    payload[1] = op;
    payload[2] = value;
    payload[3] = 0x00;
    payload[4] = base;
    put_bitmap(bitmap, payload);
}

void put_temp_group_payload(std::uint8_t group_id, std::uint8_t base, std::uint16_t random_word,
                            const Bitmap &bitmap, std::uint8_t *payload) {
    payload[0] = op::kTempGroup;
    payload[1] = group_id;
    payload[2] = base;
    put_le16(payload + 3, random_word);
    put_bitmap(bitmap, payload);
}

// The two group-adding commands take 1 to 104 addresses, each of which must
// have its bit: a member left out of the bitmap would not join the group.
template <class Build, class Draw = NoDraw>
int run_adding(const std::uint16_t *addrs, std::uint32_t count, std::uint8_t *out,
               std::uint32_t out_len, Build &&build, Draw &&draw = {}) {
    return run_command(
        {.out = out,
         .out_len = out_len,
         .checks = std::array{nonzero(count), present(addrs), at_most_addrs(count, kBitmapBits),
                              in_bitmap(addrs, count, kBitmapBits)},
         .payload_len = kLongPayload},
        build, draw);
}

} // namespace

extern "C" {

VELTRA_API int package_query_device_status(uint8_t base, const uint8_t *addr_lo_list,
                                           uint32_t list_len, uint8_t query_code,
                                           uint8_t *payload) {
    put_v2_bitmap_payload(op::kGroupStatus, query_code, base,
                          base == 0 ? kAllDevices : bitmap_of_list(base, addr_lo_list, list_len),
                          payload);
    return kLongPayload;
}

VELTRA_API int package_bath_fixed_group(uint8_t base, const uint8_t *addr_lo_list,
                                        uint32_t list_len, uint8_t group_id, uint8_t *payload) {
    put_v2_bitmap_payload(op::kGroup, group_id, base, bitmap_of_list(base, addr_lo_list, list_len),
                          payload);
    return kLongPayload;
}

VELTRA_API int package_bath_temp_group(const uint8_t *addr_lo_list, uint32_t list_len,
                                       uint8_t group_id, uint16_t random_word, uint8_t *payload) {
    const std::uint8_t base = list_len > 0 ? addr_lo_list[0] : 0;
    put_temp_group_payload(group_id, base, random_word,
                           bitmap_of_list(base, addr_lo_list, list_len), payload);
    return kLongPayload;
}

VELTRA_API int package_remove_fixed_group(uint16_t addr, uint8_t group_id, uint8_t *payload) {
    put_v2_bitmap_payload(op::kGroup, group_id, lo(addr), Bitmap{}, payload);
    return kLongPayload;
}

VELTRA_API int veltra_query_all_device_status_v2(const uint16_t *addrs, uint32_t addr_count,
                                                 uint8_t query_code, uint8_t *out,
                                                 uint32_t out_len) {
    // Without a list every device is asked, from base 0.
    const std::uint16_t *listed = addr_count > 0 ? addrs : nullptr;
    return run_command(
        {.out = out, .out_len = out_len, .addr_of_first = listed, .payload_len = kLongPayload},
        [&](uint8_t *p) {
            const std::uint8_t base = listed != nullptr ? lo(listed[0]) : 0;
            put_v2_bitmap_payload(op::kGroupStatus, query_code, base,
                                  base == 0 ? kAllDevices : bitmap_of_addrs(listed, addr_count), p);
        });
}

VELTRA_API int veltra_add_device_to_group_v2(uint8_t group_id, const uint16_t *addrs,
                                             uint32_t addr_count, uint8_t *out, uint32_t out_len) {
    return run_adding(addrs, addr_count, out, out_len, [&](uint8_t *p) {
        put_v2_bitmap_payload(op::kGroup, group_id, lo(addrs[0]),
                              bitmap_of_addrs(addrs, addr_count), p);
    });
}

VELTRA_API int veltra_add_device_to_temp_group_v2(const uint16_t *addrs, uint32_t addr_count,
                                                  uint8_t *out, uint32_t out_len) {
    std::uint16_t random_word = 0;
    return run_adding(
        addrs, addr_count, out, out_len,
        [&](uint8_t *p) {
            put_temp_group_payload(kTempGroupId, lo(addrs[0]), random_word,
                                   bitmap_of_addrs(addrs, addr_count), p);
        },
        // Drawn before the sequence step, so on the first command after load
        // the counter's random start is the second draw.
        [&] { random_word = static_cast<std::uint16_t>(std::rand() & 0xFFFF); });
}

VELTRA_API int veltra_remove_group_v2(uint8_t group_id, uint16_t addr, uint8_t *out,
                                      uint32_t out_len) {
    return run_command({.out = out, .out_len = out_len, .addr = addr, .payload_len = kLongPayload},
                       [&](uint8_t *p) { package_remove_fixed_group(addr, group_id, p); });
}
}
