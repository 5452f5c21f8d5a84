// What the first-generation families (control, timer, scene) share: the
// payload layout, an opcode byte whose high nibble counts the bytes after it,
// then fixed fields, then the caller's data; and the commands that send one
// caller record to a device or a group.
#pragma once

#include "commands/envelope.hpp"
#include "commands/payload_data.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace veltra::commands {

// Counted unsigned: only the low nibble is kept, and no data_len can overflow.
constexpr unsigned length_nibble(std::uint32_t fixed, int data_len) {
    return (fixed + static_cast<std::uint32_t>(data_len)) & 0xFu;
}

// Room for caller data behind `fixed` bytes (opcode byte included): the data
// must lie inside the framed payload, and the length nibble, which counts
// every byte after the opcode byte, holds at most 15.
constexpr int nibble_room(int fixed, int payload_len) {
    constexpr int kNibbleMax = 0xF;
    const int framed = payload_len - fixed;
    const int counted = kNibbleMax - (fixed - 1);
    return framed < counted ? framed : counted;
}

constexpr std::uint8_t opcode_byte(unsigned nibble, std::uint8_t opcode) {
    return static_cast<std::uint8_t>(nibble << 4 | (opcode & 0xFu));
}

// Writes the opcode byte, the fields and the data; returns the length
// nibble + 1, which wraps with the nibble as peers expect.
inline int put_opcode_payload(std::uint8_t *payload, std::uint8_t opcode,
                              std::initializer_list<std::uint8_t> fields,
                              const std::uint8_t *data = nullptr, int data_len = 0) {
    const unsigned nibble = length_nibble(static_cast<std::uint32_t>(fields.size()), data_len);
    payload[0] = opcode_byte(nibble, opcode);
    put_data(std::copy(fields.begin(), fields.end(), payload + 1), data, data_len);
    return static_cast<int>(nibble) + 1;
}

// Where a device/group pair differs: payload byte 1 and the address nibble.
struct Target {
    std::uint8_t id;
    std::uint16_t addr;
};
constexpr Target device(std::uint16_t addr) {
    return {lo(addr), addr};
}
constexpr Target group(std::uint8_t group_id) {
    return {group_id, 0};
}

// A builder that writes an opcode, the target byte and a fixed-size record.
using RecordBuilder = int (*)(std::uint8_t id, const std::uint8_t *record, std::uint8_t *payload);

// Sends the caller's record, copied unchanged, in an 18-byte payload.
inline int send_record(RecordBuilder build, Target to, const std::uint8_t *record,
                       std::uint8_t *out, std::uint32_t out_len) {
    return run_command({.out = out,
                        .out_len = out_len,
                        .checks = std::array{present(record)},
                        .addr = to.addr,
                        .payload_len = kLongPayload},
                       [&](std::uint8_t *p) { build(to.id, record, p); });
}

} // namespace veltra::commands
