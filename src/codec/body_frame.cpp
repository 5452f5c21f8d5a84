/*
 * Builds frames of a four-byte header plus payload and undoes their scrambling. The exported
 * packing calls that take need_encrypt lead to frame_body, which writes the plain frame, sums it
 * into byte 3, logs it and then XORs it in place if asked. Header bytes are XORed with the fixed
 * white_key and payload bytes with a repeating four-byte key, so decoding is the same XOR run
 * again. The output buffer must hold the payload plus four bytes, and scrambling also overwrites
 * the caller's payload.
 */
#include "codec/body_frame.hpp"

#include "codec/hex_text.hpp"
#include "core/log_sink.hpp"

#include <veltra/veltra.h>

#include <algorithm>
#include <cstring>
#include <string_view>

// Protocol constant: every encoder and decoder of the network shares it.
extern "C" VELTRA_API const uint8_t white_key[4] = {0x5C, 0xA3, 0x17, 0xE8};

namespace veltra::codec {
namespace {

// A negative length becomes 0 here; cast directly to size_t, it would turn into a huge count for
// memcpy and the loops.
std::size_t count_of(int len) {
    return len > 0 ? static_cast<std::size_t>(len) : 0;
}

// The library's payloads are 12 or 18 bytes: copies of those sizes inline.
void copy_payload(std::uint8_t *dst, const std::uint8_t *src, std::size_t n) {
    if (n == kShortPayload) {
        std::memcpy(dst, src, kShortPayload);
    } else if (n == kLongPayload) {
        std::memcpy(dst, src, kLongPayload);
    } else {
        // Handles the remaining sizes, including 0. As in the branches above, memcpy requires that
        // the two ranges don't overlap, so the payload can't sit inside the output frame.
        std::memcpy(dst, src, n);
    }
}

// hx_ble_veltra_checksum of a frame with a payload of n bytes, in one pass
// that needs no test for byte 3.
std::uint8_t frame_checksum(const std::uint8_t *frame, std::size_t n) {
    unsigned sum = 0u + frame[0] + frame[1] + frame[2];
    for (std::size_t i = 0; i < n; ++i)
        sum += frame[kHeaderLen + i];
    // Keeping the low 8 bits gives the sum modulo 256: a total of 0x1F3 yields 0xF3.
    return static_cast<std::uint8_t>(sum);
}

// hx_ble_veltra_encrty of the plain payload at frame + 4, eight bytes at a
// time, giving the caller's payload the same scrambled bytes.
void scramble_payload(std::uint8_t *plain, std::uint8_t *payload, std::size_t n,
                      const std::uint8_t *keys) {
    std::uint32_t key;
    std::memcpy(&key, keys, sizeof key);
    // With the key in both halves, the word's bytes in memory repeat the four key bytes twice on
    // either byte order, matching keys[i & 3] from any multiple of eight.
    const std::uint64_t wide_key = key | std::uint64_t{key} << 32;
    std::size_t i = 0;
    for (; i + sizeof wide_key <= n; i += sizeof wide_key) {
        std::uint64_t word;
        std::memcpy(&word, plain + i, sizeof word);
        word ^= wide_key;
        std::memcpy(plain + i, &word, sizeof word);
        std::memcpy(payload + i, &word, sizeof word);
    }
    // Finishes what the full words leave: four bytes of a 12-byte payload, or bytes 16 and 17 of
    // an 18-byte one, which take keys[0] and keys[1].
    for (; i < n; ++i) {
        plain[i] = static_cast<std::uint8_t>(plain[i] ^ keys[i & 3]);
        payload[i] = plain[i];
    }
}

// Leaves out[3] to the caller, since the checksum depends on bytes written later. Flag 1, type 5
// and address nibble 0xA give 0xDA in byte 0.
void write_header(const HeaderFields &f, std::uint8_t *out) {
    out[0] = header_byte0(f.flag, f.header_type, f.addr_hi);
    out[1] = f.seq;
    out[2] = f.key_byte;
}

constexpr std::string_view kHeaderLine = "package header: ";
constexpr std::string_view kPayloadLine = "package payload: ";
constexpr std::string_view kLineEnd = " \n";

// Writes no terminator and returns the position just after the copied part, where the next piece
// goes.
char *append(char *text, std::string_view part) {
    std::memcpy(text, part.data(), part.size());
    return text + part.size();
}

// The two log lines, "package header: %s \n" and "package payload: %s \n",
// showing the frame before any scrambling; each is a message of its own. The
// payload text keeps to the log buffer's 63 bytes.
void log_frame(const std::uint8_t *header, const std::uint8_t *payload, int payload_len,
               Secret secret) {
    constexpr std::size_t kMaxShown = (kHexTextSize - 1) / 2;
    // Sized from the longer prefix because both lines are built in this buffer.
    char text[kPayloadLine.size() + 2 * kMaxShown + 1]; // put_hex ends with a NUL
    char *end = append(text, kHeaderLine);
    put_hex(header, kHeaderLen, end);
    end += 2 * kHeaderLen;
    core::log_message({text, static_cast<std::size_t>(end - text)}, kLineEnd);

    end = append(text, kPayloadLine);
    const std::size_t shown = std::min(count_of(payload_len), kMaxShown);
    put_hex(payload, shown, end);
    // Each byte takes two characters, so offset 4 and length 2 star out characters 8 to 11 of the
    // hex text. The test against shown stops a mask that reaches past the printed bytes.
    for (std::size_t i = secret.offset; i < secret.offset + secret.len && i < shown; ++i) {
        end[2 * i] = '*';
        end[2 * i + 1] = '*';
    }
    end += 2 * shown;
    core::log_message({text, static_cast<std::size_t>(end - text)}, kLineEnd);
}

} // namespace

int frame_body(const HeaderFields &fields, std::uint8_t *payload, int payload_len,
               std::uint8_t *out, const std::uint8_t *keys, std::uint8_t need_encrypt,
               Secret secret) {
    const std::size_t n = count_of(payload_len);
    // Header and payload must be in place before the sum, which covers plain bytes; a receiver
    // therefore has to descramble before comparing byte 3.
    write_header(fields, out);
    copy_payload(out + kHeaderLen, payload, n);
    // A negative length leaves header bytes out of the sum.
    out[3] = payload_len >= 0 ? frame_checksum(out, n)
                              : hx_ble_veltra_checksum(out, payload_len + kHeaderLen);
    log_frame(out, payload, payload_len, secret);
    if (need_encrypt != 0) {
        // The header, checksum byte included, uses white_key whatever keys holds, so it can be
        // read without the payload key.
        for (int i = 0; i < kHeaderLen; ++i)
            out[i] = static_cast<std::uint8_t>(out[i] ^ white_key[i]);
        // The key index restarts at payload byte 0, as it does in package_ble_decode_body;
        // continuing it from a header of another length would break that match.
        scramble_payload(out + kHeaderLen, payload, n, keys != nullptr ? keys : white_key);
    }
    // The length is not clamped: a payload_len of -2 returns 2, with out[0] and out[1] summed.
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

// Fixes bit 7 of byte 0 to 1: type 5 with address nibble 2 starts the plain frame with 0xD2,
// against 0x52 from the variant below.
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

// Takes a const payload because nothing is scrambled or written back; it bypasses frame_body and
// so logs nothing either.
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
        // Skipping byte 3 lets the same call run before the checksum is stored and on a finished
        // plain frame, with equal results.
        if (i != 3) sum += data[i];
    }
    return static_cast<uint8_t>(sum);
}

// XOR undoes itself, so this both scrambles and descrambles. Each byte is read before it is
// written, which lets src and dst be the same buffer.
VELTRA_API void hx_ble_veltra_encrty(const uint8_t *src, uint8_t *dst, int len,
                                     const uint8_t *keys) {
    for (int i = 0; i < len; ++i)
        dst[i] = static_cast<uint8_t>(src[i] ^ keys[i & 3]);
}

VELTRA_API void hx_ble_veltra_header_encrty(const uint8_t *src, uint8_t *dst, int len) {
    hx_ble_veltra_encrty(src, dst, len, white_key);
}

VELTRA_API int package_ble_decode_body(uint8_t *data, uint32_t len, const uint8_t *keys) {
    // Too short for a header: the data stays untouched and the result is 0. A length of exactly 4
    // passes, with an empty payload for which keys is not read.
    if (len <= 3) return 0;
    hx_ble_veltra_header_encrty(data, data, veltra::codec::kHeaderLen);
    // A frame longer than INT_MAX is no frame; descramble what an int counts.
    const int payload_len = len - 4 > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(len - 4);
    hx_ble_veltra_encrty(data + 4, data + 4, payload_len, keys);
    return static_cast<int>(len);
}

// The 8-bit length limits frames to 255 bytes, well below the clamp in the decoder.
VELTRA_API int veltra_decode_package(uint8_t *data, uint8_t len) {
    return package_ble_decode_body(data, len, global_keys);
}
}
