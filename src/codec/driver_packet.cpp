// The radio frame and the advertising data handed to a Linux or Android BLE stack.
#include "codec/radio_tables.hpp"

#include <veltra/veltra.h>

#include <cstring>

using namespace veltra::codec;

namespace {

// Flags structure, then the head of the manufacturer data structure: its
// length byte is the constant 0xFF that receivers of this protocol expect.
constexpr std::uint8_t kAdvHead[7] = {0x02, 0x01, 0x1A, 0xFF, 0xFF, 0xF0, 0xFF};
constexpr std::size_t kAdvHeadLen = sizeof kAdvHead;
using veltra::protocol::kRadioFrameLen;
constexpr std::size_t kMaxMarkerBody =
    veltra::protocol::kLongBody; // 31 data bytes less head and marker

constexpr std::array<std::uint8_t, 6> whitened_sync() {
    std::array<std::uint8_t, 6> sync{};
    for (std::size_t i = 0; i < sync.size(); ++i) {
        sync[i] = reverse_bits(kSyncBytes[i]) ^ kWhiteningMask37[kSyncOffset + i];
    }
    return sync;
}
constexpr auto kWhitenedSync = whitened_sync();

// Buffer offsets 15 to 38 of veltra_txdata_handle's result for a 16-byte
// body, in one pass: sync bytes are constant, body and CRC are masked.
void write_radio_frame(const std::uint8_t *body, std::uint8_t *out) {
    std::memcpy(out, kWhitenedSync.data(), kWhitenedSync.size());
    std::uint16_t crc = kSyncCrcStart;
    for (std::size_t i = 0; i < kRadioBody; ++i) {
        crc = crc_x25_step(crc, body[i]);
        out[6 + i] = body[i] ^ kWhiteningMask37[kBodyOffset + i];
    }
    crc ^= 0xFFFF;
    out[22] = static_cast<std::uint8_t>(crc & 0xFF) ^ kWhiteningMask37[kCrcOffset];
    out[23] = static_cast<std::uint8_t>(crc >> 8) ^ kWhiteningMask37[kCrcOffset + 1];
}

void write_marker(std::uint8_t pkt_mode, const std::uint8_t *body, std::uint8_t body_len,
                  bool android, std::uint8_t *out) {
    if (pkt_mode == VELTRA_PKT_5AA5) {
        out[0] = 0x5A;
        out[1] = 0xA5;
    } else if (pkt_mode == VELTRA_PKT_CHECKSUM && android) {
        out[0] = 0xAA;
        out[1] = hx_sum_crc8(body, body_len);
    } else {
        out[0] = 0xA5;
        out[1] = 0x5A;
    }
    if (body_len != 0) std::memcpy(out + 2, body, body_len);
}

// Radio frames carry exactly 16 body bytes; marker modes at most 22.
bool fits_carrier(std::uint8_t body_len, std::uint8_t pkt_mode) {
    return pkt_mode == VELTRA_PKT_RADIO ? body_len == kRadioBody : body_len <= kMaxMarkerBody;
}

} // namespace

extern "C" {

VELTRA_API void veltra_txdata_handle(uint8_t *frame) {
    for (std::size_t i = kSyncOffset; i < kBodyOffset; ++i)
        frame[i] = reverse_bits(frame[i]);
    // The CRC prefix is sync offsets 20, 19, 18 in their plain bit order.
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = kBodyOffset - 1; i >= kBodyOffset - 3; --i) {
        crc = crc_x25_step(crc, reverse_bits(frame[i]));
    }
    for (std::size_t i = kBodyOffset; i < kCrcOffset; ++i)
        crc = crc_x25_step(crc, frame[i]);
    crc ^= 0xFFFF;
    frame[kCrcOffset] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[kCrcOffset + 1] = static_cast<std::uint8_t>(crc >> 8);
    for (std::size_t i = 0; i < kRadioBuffer; ++i)
        frame[i] ^= kWhiteningMask37[i];
}

VELTRA_API int veltra_linux_drv_pkt(const uint8_t *body, uint8_t body_len, uint8_t *out,
                                    uint8_t pkt_mode) {
    if (!fits_carrier(body_len, pkt_mode)) return 0;
    std::memcpy(out + 1, kAdvHead, kAdvHeadLen);
    std::size_t n;
    if (pkt_mode == VELTRA_PKT_RADIO) {
        write_radio_frame(body, out + 1 + kAdvHeadLen);
        n = kAdvHeadLen + kRadioFrameLen;
    } else {
        write_marker(pkt_mode, body, body_len, false, out + 1 + kAdvHeadLen);
        n = kAdvHeadLen + 2 + body_len;
    }
    out[0] = static_cast<std::uint8_t>(n);
    return static_cast<int>(n + 1);
}

VELTRA_API int veltra_android_drv_pkt(const uint8_t *body, uint8_t body_len, uint8_t *out,
                                      uint8_t pkt_mode) {
    if (!fits_carrier(body_len, pkt_mode)) return 0;
    if (pkt_mode == VELTRA_PKT_RADIO) {
        write_radio_frame(body, out);
        return static_cast<int>(kRadioFrameLen);
    }
    write_marker(pkt_mode, body, body_len, true, out);
    return body_len + 2;
}
}
