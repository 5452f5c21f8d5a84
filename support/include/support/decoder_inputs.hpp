// Manufacturer data of every layout the decoder takes, built with the library
// itself: a body frame of each header type in each carrier, scrambled with a
// given network key, and two gateway statuses. The fuzz seeds start from
// them, and the tool's explain tests hold explain to the library over them.
#pragma once

#include "support/hex.hpp"

#include <veltra/veltra.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace veltra::test {

inline Bytes joined(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A body frame in the clear: header type, address nibble and payload.
struct PlainFrame {
    std::string name;
    std::uint8_t type;
    Bytes payload;
};

// One frame of every kind the decoder tells apart, with 12- and 18-byte payloads.
inline std::vector<PlainFrame> plain_frames() {
    const Bytes timers = {0xBD, 0x16, 0x45, 0xF6, 0xE2, 0x1A};
    auto pad = [](Bytes b, std::size_t n) {
        b.resize(n);
        return b;
    };
    std::vector<PlainFrame> frames;
    for (std::size_t len : {std::size_t{12}, std::size_t{18}}) {
        const std::string n = len == 12 ? "12" : "18";
        auto add = [&](const std::string &name, std::uint8_t type, const Bytes &payload) {
            frames.push_back({name + "_" + n, type, pad(payload, len)});
        };
        add("discovery_request", 1,
            {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x34, 0x12, 0xA1, 0xB2, 0xC3, 0xD4, 0x03});
        add("version", 3, {0x04, 0x10, 0x02, 0x01, 0x02, 0x05, 0x03, 0x00, 0x00, 0x00, 0x04});
        add("state_0", 4, {0x34, 0x00, 0x30, 0xAA, 0xBB, 0xCC});
        add("state_11", 4, {0x34, 0x00, 0x8B, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
        add("light_timer", 4, joined({0x34, 0x00, 0x8A, 0x01, 0x64}, timers));
        add("scene_timer", 4, joined({0x34, 0x00, 0x9D, 0x01, 0x02, 0x07}, timers));
        add("group_control", 5, {0x63, 0x10, 0x00, 0x07, 0x01, 0x02, 0x03});
        add("scene_control", 5, {0x3B, 0x01, 0x02, 0x03});
        add("device_control", 5, {0x32, 0x10, 0xAA, 0xBB});
        for (int type : {0, 2, 6, 7})
            add("type_" + std::to_string(type), static_cast<std::uint8_t>(type), {0x21, 0x10});
    }
    return frames;
}

// The frame unscrambled, its key byte that of key (4 bytes).
inline Bytes frame_of(const PlainFrame &f, const std::uint8_t *key) {
    Bytes out(4 + f.payload.size());
    package_ble_veltra_body_without_encrty(f.type, 0x1, 0x42, key[3], 1, f.payload.data(),
                                           static_cast<int>(f.payload.size()), out.data());
    return out;
}

// Scrambles header and payload as a sender does; a discovery request's
// payload stays clear where the layout carries it so.
inline Bytes scrambled(Bytes frame, bool clear_request, const std::uint8_t *key) {
    const bool request = ((frame[0] >> 4) & 7) == 1;
    hx_ble_veltra_header_encrty(frame.data(), frame.data(), 4);
    if (!(clear_request && request)) {
        hx_ble_veltra_encrty(frame.data() + 4, frame.data() + 4, static_cast<int>(frame.size()) - 4,
                             key);
    }
    return frame;
}

// Whitened as at advertising PDU positions 15 on.
inline Bytes whitened(const Bytes &bytes) {
    std::uint8_t buffer[39] = {};
    std::copy(bytes.begin(), bytes.end(), buffer + 15);
    int state[7];
    hx_whitening_init(37, state);
    hx_whitening_encode(buffer, sizeof buffer, state);
    return Bytes(buffer + 15, buffer + 15 + bytes.size());
}

inline Bytes android_packet(const Bytes &body, std::uint8_t pkt_mode) {
    std::uint8_t out[24];
    const int n =
        veltra_android_drv_pkt(body.data(), static_cast<std::uint8_t>(body.size()), out, pkt_mode);
    return Bytes(out, out + n);
}

inline const Bytes kCompanyIdBytes = {0xF0, 0xFF};
inline const Bytes kMarkerBytes = {0xA5, 0x5A};

struct DecoderInput {
    std::string name; // layout, then frame: "radio_version_12"
    Bytes bytes;
};

// Each 12-byte frame in the clear and as a radio frame, each 18-byte frame
// behind the marker in the clear and whitened; then a gateway status without
// and with a token.
inline std::vector<DecoderInput> decoder_inputs(const std::uint8_t *key) {
    std::vector<DecoderInput> inputs;
    for (const PlainFrame &frame : plain_frames()) {
        const Bytes plain = frame_of(frame, key);
        if (frame.payload.size() == 12) {
            inputs.push_back(
                {"v1_" + frame.name, joined(kCompanyIdBytes, scrambled(plain, true, key))});
            inputs.push_back(
                {"radio_" + frame.name,
                 joined(kCompanyIdBytes, android_packet(scrambled(plain, false, key), 0))});
        } else {
            inputs.push_back(
                {"device_data_" + frame.name,
                 joined(joined(kCompanyIdBytes, kMarkerBytes), scrambled(plain, true, key))});
            inputs.push_back(
                {"whitened_device_data_" + frame.name,
                 joined(kCompanyIdBytes,
                        whitened(joined(kMarkerBytes, scrambled(plain, false, key))))});
        }
    }
    Bytes gateway = {0xF0, 0xFF, 0xAC, 0x34, 0x12, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01, 0x00};
    gateway.resize(29);
    inputs.push_back({"gateway_state_1", gateway});
    gateway[11] = 3;
    for (std::size_t i = 13; i < 29; ++i)
        gateway[i] = static_cast<std::uint8_t>(i);
    gateway[2] = hx_sum_crc8(gateway.data() + 3, 26);
    inputs.push_back({"gateway_token", gateway});
    return inputs;
}

} // namespace veltra::test
