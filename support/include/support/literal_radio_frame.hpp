// The radio frame as the protocol defines it, step by step, with the
// exported bit-serial functions: the reference the table-driven driver
// packets are checked against and timed against.
#pragma once

#include <veltra/veltra.h>

#include <cstdint>
#include <cstring>

namespace veltra::harness {

// Writes buffer offsets 15 to 38 of the whitened radio frame of a 16-byte
// body to out (24 bytes).
inline void literal_radio_frame(const std::uint8_t *body, std::uint8_t *out) {
    static constexpr std::uint8_t kSync[6] = {0x71, 0x0F, 0x55, 0xC3, 0xC2, 0xC1};
    std::uint8_t buffer[39] = {};
    std::memcpy(buffer + 15, kSync, sizeof kSync);
    std::memcpy(buffer + 21, body, 16);
    for (int i = 15; i < 21; ++i)
        buffer[i] = hx_invert_8(buffer[i]);
    const std::uint16_t crc = hx_check_crc16(buffer + 18, 3, buffer + 21, 16);
    buffer[37] = static_cast<std::uint8_t>(crc);
    buffer[38] = static_cast<std::uint8_t>(crc >> 8);
    int whitening[7];
    hx_whitening_init(37, whitening);
    hx_whitening_encode(buffer, sizeof buffer, whitening);
    std::memcpy(out, buffer + 15, 24);
}

} // namespace veltra::harness
