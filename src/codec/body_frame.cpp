#include "codec/body_frame.hpp"

#include "codec/hex_text.hpp"

#include <veltra/veltra.h>

#include <cstdio>
#include <cstring>

// Protocol constant: every encoder and decoder of the network shares it.
extern "C" VELTRA_API const uint8_t white_key[4] = {0x5C, 0xA3, 0x17, 0xE8};

namespace veltra::codec {
namespace {

std::size_t count_of(int len) {
    return len > 0 ? static_cast<std::size_t>(len) : 0;
}

void write_header(const HeaderFields &f, std::uint8_t *out) {
    out[0] = header_byte0(f.flag, f.header_type, f.addr_hi);
    out[1] = f.seq;
    out[2] = f.key_byte;
}

void log_header(const std::uint8_t *header) {
    char text[kHexTextSize];
    bytes2hexStr(header, kHeaderLen, text, static_cast<int>(sizeof text));
    std::printf("package header: %s \n", text);
}

void log_payload(const std::uint8_t *payload, int payload_len, Secret secret) {
    char text[kHexTextSize];
    bytes2hexStr(payload, payload_len, text, static_cast<int>(sizeof text));
    const int shown = static_cast<int>(std::strlen(text)) / 2;
    for (int i = secret.offset; i < secret.offset + secret.len && i < shown; ++i) {
        text[2 * i] = '*';
        text[2 * i + 1] = '*';
    }
    std::printf("package payload: %s \n", text);
}

} // namespace

int frame_body(const HeaderFields &fields, std::uint8_t *payload, int payload_len,
               std::uint8_t *out, const std::uint8_t *keys, std::uint8_t need_encrypt,
               Secret secret) {
    const std::size_t n = count_of(payload_len);
    write_header(fields, out);
    std::memcpy(out + kHeaderLen, payload, n);
    out[3] = hx_ble_veltra_checksum(out, payload_len + kHeaderLen);
    log_header(out);
    // Both log lines show the frame before scrambling.
    log_payload(payload, payload_len, secret);
    if (need_encrypt != 0) {
        hx_ble_veltra_header_encrty(out, out, kHeaderLen);
        hx_ble_veltra_encrty(payload, payload, payload_len, keys != nullptr ? keys : white_key);
        std::memcpy(out + kHeaderLen, payload, n);
    }
    return payload_len + kHeaderLen;
}

} // namespace veltra::codec

using veltra::codec::HeaderFields;

extern "C" {

VELTRA_API int package_ble_veltra_body(uint8_t header_type, uint8_t addr_hi, uint8_t seq,
                                       uint8_t key_byte, uint8_t flag, uint8_t *payload,
                                       int payload_len, uint8_t *out, const uint8_t *keys,
                                       uint8_t need_encrypt) {
    return veltra::codec::frame_body(HeaderFields{header_type, addr_hi, seq, key_byte, flag},
                                     payload, payload_len, out, keys, need_encrypt);
}

VELTRA_API int package_ble_veltra_body_with_flag(uint8_t header_type, uint8_t addr_hi, uint8_t seq,
                                                 uint8_t key_byte, uint8_t *payload,
                                                 int payload_len, uint8_t *out, const uint8_t *keys,
                                                 uint8_t need_encrypt) {
    return package_ble_veltra_body(header_type, addr_hi, seq, key_byte, 1, payload, payload_len,
                                   out, keys, need_encrypt);
}

VELTRA_API int package_ble_veltra_body_without_flag(uint8_t header_type, uint8_t addr_hi,
                                                    uint8_t seq, uint8_t key_byte, uint8_t *payload,
                                                    int payload_len, uint8_t *out,
                                                    const uint8_t *keys, uint8_t need_encrypt) {
    return package_ble_veltra_body(header_type, addr_hi, seq, key_byte, 0, payload, payload_len,
                                   out, keys, need_encrypt);
}

VELTRA_API int package_ble_veltra_body_without_encrty(uint8_t header_type, uint8_t addr_hi,
                                                      uint8_t seq, uint8_t key_byte, uint8_t flag,
                                                      const uint8_t *payload, int payload_len,
                                                      uint8_t *out) {
    veltra::codec::write_header(HeaderFields{header_type, addr_hi, seq, key_byte, flag}, out);
    std::memcpy(out + veltra::codec::kHeaderLen, payload, veltra::codec::count_of(payload_len));
    out[3] = hx_ble_veltra_checksum(out, payload_len + veltra::codec::kHeaderLen);
    return payload_len + veltra::codec::kHeaderLen;
}

VELTRA_API uint8_t hx_ble_veltra_checksum(const uint8_t *data, int len) {
    unsigned sum = 0;
    for (int i = 0; i < len; ++i) {
        if (i != 3) sum += data[i];
    }
    return static_cast<uint8_t>(sum);
}

VELTRA_API void hx_ble_veltra_encrty(const uint8_t *src, uint8_t *dst, int len,
                                     const uint8_t *keys) {
    for (int i = 0; i < len; ++i)
        dst[i] = static_cast<uint8_t>(src[i] ^ keys[i & 3]);
}

VELTRA_API void hx_ble_veltra_header_encrty(const uint8_t *src, uint8_t *dst, int len) {
    hx_ble_veltra_encrty(src, dst, len, white_key);
}

VELTRA_API int package_ble_decode_body(uint8_t *data, uint32_t len, const uint8_t *keys) {
    if (len <= 3) return 0;
    hx_ble_veltra_header_encrty(data, data, veltra::codec::kHeaderLen);
    // A frame longer than INT_MAX is no frame; descramble what an int counts.
    const int payload_len = len - 4 > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(len - 4);
    hx_ble_veltra_encrty(data + 4, data + 4, payload_len, keys);
    return static_cast<int>(len);
}

VELTRA_API int veltra_decode_package(uint8_t *data, uint8_t len) {
    return package_ble_decode_body(data, len, global_keys);
}
}
