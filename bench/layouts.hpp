// Received advertisements of every layout, made from the library's own frames
// as a peer would send them: manufacturer data, company identifier first.
#pragma once

#include <veltra/veltra.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace veltra::bench {

using Bytes = std::vector<std::uint8_t>;

inline Bytes behind_company_id(const Bytes &bytes) {
    Bytes input(2 + bytes.size());
    input[0] = 0xF0;
    input[1] = 0xFF;
    std::copy(bytes.begin(), bytes.end(), input.begin() + 2);
    return input;
}

inline Bytes android_packet(const Bytes &body, std::uint8_t mode) {
    std::uint8_t out[24];
    const int n =
        veltra_android_drv_pkt(body.data(), static_cast<std::uint8_t>(body.size()), out, mode);
    return Bytes(out, out + n);
}

// No driver packet makes this one: device data whitened like a radio frame.
inline Bytes whitened_device_data(const Bytes &body) {
    std::uint8_t buffer[39] = {};
    buffer[15] = 0xA5;
    buffer[16] = 0x5A;
    std::memcpy(buffer + 17, body.data(), body.size());
    int whitening[7];
    hx_whitening_init(37, whitening);
    hx_whitening_encode(buffer, sizeof buffer, whitening);
    return Bytes(buffer + 15, buffer + 39);
}

// A gateway in state 3 without error, so its report carries the token.
inline Bytes gateway_status(std::uint8_t variant) {
    Bytes input = {0xF0, 0xFF, 0x00, 0x34, 0x12, 0x11, 0x22, 0x33, 0x44, 0x55, variant, 0x03, 0x00};
    for (std::uint8_t i = 0; i < 16; ++i)
        input.push_back(static_cast<std::uint8_t>(variant + i));
    input[2] = hx_sum_crc8(input.data() + 3, 26);
    return input;
}

struct Layouts {
    Bytes v1, radio_frame, device_data, whitened_device_data, gateway;
};

// short_frame: a scrambled 16-byte body frame; long_frame: a 22-byte one.
inline Layouts layouts_of(const Bytes &short_frame, const Bytes &long_frame, std::uint8_t variant) {
    return {behind_company_id(short_frame),
            behind_company_id(android_packet(short_frame, VELTRA_PKT_RADIO)),
            behind_company_id(android_packet(long_frame, VELTRA_PKT_A55A)),
            behind_company_id(whitened_device_data(long_frame)), gateway_status(variant)};
}

} // namespace veltra::bench
