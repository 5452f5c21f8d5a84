// Writing caller data and multi-byte fields into a payload, shared by every
// command family.
#pragma once

#include <cstdint>
#include <cstring>

namespace veltra::commands {

// Copies caller data and returns the byte after it; a zero or negative
// length copies nothing (builders are unchecked, but never copy a huge count).
inline std::uint8_t *put_data(std::uint8_t *at, const std::uint8_t *data, int data_len) {
    if (data_len <= 0) return at;
    std::memcpy(at, data, static_cast<std::size_t>(data_len));
    return at + data_len;
}

// A 16-bit field, low byte first.
inline void put_le16(std::uint8_t *at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// The lead byte 0x00 and the extended opcode that open second-generation
// payloads.
inline void put_lead(std::uint8_t *payload, std::uint8_t extended_opcode) {
    payload[0] = 0x00;
    payload[1] = extended_opcode;
}

} // namespace veltra::commands
