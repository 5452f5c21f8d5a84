// Compile-time forms of the channel-37 whitening sequence and the radio
// frame's CRC, so that a driver packet is a few table lookups. They give the
// same bytes as the bit-serial hx_whitening_* and hx_check_crc16 functions,
// which a test checks.
#pragma once

#include "codec/whitening_register.hpp"
#include "protocol/protocol_constants.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace veltra::codec {

inline constexpr int kAdvChannel = protocol::kRadioChannel;
inline constexpr std::size_t kRadioBuffer = 39; // PDU header, address, 31 data bytes
inline constexpr std::size_t kSyncOffset = protocol::kSyncOffset;
inline constexpr std::size_t kBodyOffset = 21;
inline constexpr std::size_t kCrcOffset = 37;
inline constexpr std::size_t kRadioBody = protocol::kShortBody;
using protocol::kSyncBytes;

constexpr std::uint8_t reverse_bits(std::uint8_t v) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r = static_cast<std::uint8_t>(r | ((v >> i) & 1) << (7 - i));
    return r;
}

// The BLE whitening register (x^7 + x^4 + 1) run over a whole radio frame
// buffer from position 0: one mask byte per buffer byte.
constexpr std::array<std::uint8_t, kRadioBuffer> make_whitening_mask(int channel) {
    int state[7] = {};
    whitening_init(channel, state);
    std::array<std::uint8_t, kRadioBuffer> mask{};
    for (auto &byte : mask) {
        for (int bit = 0; bit < 8; ++bit) {
            byte = static_cast<std::uint8_t>(byte | whitening_step(state) << bit);
        }
    }
    return mask;
}

inline constexpr auto kWhiteningMask37 = make_whitening_mask(kAdvChannel);

// CRC-16/X-25 in its reflected form (polynomial 0x8408), one step per byte.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0x8408u : crc >> 1;
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

inline constexpr auto kCrcTable = make_crc_table();

constexpr std::uint16_t crc_x25_step(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFFu]);
}

// The radio frame's CRC covers the last three sync bytes in their plain
// form, C1 C2 C3, before the body: that part never changes.
constexpr std::uint16_t sync_crc_start() {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : {kSyncBytes[5], kSyncBytes[4], kSyncBytes[3]})
        crc = crc_x25_step(crc, b);
    return crc;
}

inline constexpr std::uint16_t kSyncCrcStart = sync_crc_start();

} // namespace veltra::codec
