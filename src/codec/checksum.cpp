// Bit reversal, the radio frame's CRC-16 and the additive checksums.
#include <veltra/veltra.h>

extern "C" {

// Reverses the bit order by swapping nibbles, then pairs, then single bits: 0x01 becomes 0x10,
// 0x40 and finally 0x80.
VELTRA_API uint8_t hx_invert_8(uint8_t value) {
    unsigned v = value;
    v = (v & 0xF0u) >> 4 | (v & 0x0Fu) << 4;
    v = (v & 0xCCu) >> 2 | (v & 0x33u) << 2;
    v = (v & 0xAAu) >> 1 | (v & 0x55u) << 1;
    return static_cast<uint8_t>(v);
}

// Reversing each byte is not enough, so the bytes also trade places: 0x0001 gives 0x8000.
VELTRA_API uint16_t hx_invert_16(uint16_t value) {
    return static_cast<uint16_t>(hx_invert_8(static_cast<uint8_t>(value)) << 8 |
                                 hx_invert_8(static_cast<uint8_t>(value >> 8)));
}

// Bit-serial, most significant bit first; the packet path uses an equivalent
// reflected table (codec/radio_tables.hpp).
VELTRA_API uint16_t hx_check_crc16(const uint8_t *prefix, uint8_t prefix_len, const uint8_t *data,
                                   uint8_t data_len) {
    unsigned reg = 0xFFFF;
    auto feed = [&reg](uint8_t byte) {
        reg ^= static_cast<unsigned>(byte) << 8;
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 0x8000u) != 0 ? (reg << 1) ^ 0x1021u : reg << 1;
            // Drops the bit shifted out at the top, keeping the register at 16 bits for the next
            // test.
            reg &= 0xFFFFu;
        }
    };
    // The prefix goes in last byte first with its bits as they are, while data runs forwards with
    // each byte bit-reversed; swapping either convention changes the CRC.
    for (int i = prefix_len - 1; i >= 0; --i)
        feed(prefix[i]);
    for (int i = 0; i < data_len; ++i)
        feed(hx_invert_8(data[i]));
    // With both inputs empty the register is still 0xFFFF, and the result is 0.
    return static_cast<uint16_t>(hx_invert_16(static_cast<uint16_t>(reg)) ^ 0xFFFFu);
}

VELTRA_API uint8_t hx_sum_crc8(const uint8_t *data, uint8_t len) {
    unsigned sum = 0;
    for (unsigned i = 0; i < len; ++i)
        sum += data[i];
    return static_cast<uint8_t>(sum);
}

VELTRA_API uint16_t hx_sum_crc16(const uint8_t *data, uint8_t len) {
    unsigned sum = 0;
    for (unsigned i = 0; i < len; ++i)
        sum += data[i];
    // No carry is lost: 255 bytes of 0xFF add up to 65025, which fits 16 bits.
    return static_cast<uint16_t>(sum);
}

VELTRA_API uint16_t hx_wifi_getcsum(const uint8_t *data, int len) {
    unsigned sum = 0xBEAF;
    for (int i = 0; i < len; ++i) {
        // Bytes 8 and 9 don't affect the result. Ten bytes of 1 give 0xBEAF + 8 = 0xBEB7.
        if (i != 8 && i != 9) sum += data[i];
    }
    return static_cast<uint16_t>(sum);
}
}
