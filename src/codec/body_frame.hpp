// Body framing shared by the exported framing functions and the command
// envelope.
#pragma once

#include <cstdint>

namespace veltra::codec {

// Header type values of frame header byte 0, bits 6 to 4.
enum HeaderType : std::uint8_t {
    kTypeDiscovery = 0,
    kTypeDiscoverRequest = 1,
    kTypeConfig = 2,
    kTypeVersion = 3,
    kTypeState = 4,
    kTypeCommand = 5,
};

inline constexpr int kHeaderLen = 4;
inline constexpr int kShortPayload = 12;
inline constexpr int kLongPayload = 18;

struct HeaderFields {
    std::uint8_t header_type; // low 3 bits used
    std::uint8_t addr_hi;     // low 4 bits used
    std::uint8_t seq;
    std::uint8_t key_byte;
    std::uint8_t flag; // lowest bit used
};

// Payload bytes that the payload log line shows as "**" (a key, say).
struct Secret {
    std::uint8_t offset = 0;
    std::uint8_t len = 0;
};

// First header byte: flag bit 7, header type bits 6-4, address nibble bits 3-0.
constexpr std::uint8_t header_byte0(std::uint8_t flag, std::uint8_t type, std::uint8_t addr_hi) {
    return static_cast<std::uint8_t>(((flag & 1u) << 7) | ((type & 7u) << 4) | (addr_hi & 0xFu));
}

// package_ble_veltra_body with a log mask for secret payload bytes.
int frame_body(const HeaderFields &fields, std::uint8_t *payload, int payload_len,
               std::uint8_t *out, const std::uint8_t *keys, std::uint8_t need_encrypt,
               Secret secret = {});

} // namespace veltra::codec
