// The body frame: header bits, checksum, scrambling and the two log lines.
#include "support/capture_stdout.hpp"
#include "support/hex.hpp"

#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

using veltra::test::Bytes;
using veltra::test::capture_stdout;
using veltra::test::hex;
using veltra::test::to_hex;

namespace {

// Twelve ones add 12, or 0x0c, to a checksum, which keeps the expected values easy to work out by
// hand.
const Bytes kOnes(12, 0x01);

// The expected scrambling, worked out apart from the library: the key repeats every four bytes,
// starting with its first byte at the start of data. XOR undoes itself, so the same step also
// descrambles.
Bytes xor_key(const Bytes &data, const uint8_t *key) {
    Bytes out(data);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] ^= key[i % 4];
    return out;
}

} // namespace

// Type 5 fills the bits above the low nibble 0xA, giving 5a. The checksum is the low byte of the
// sum of all other bytes: 5a + 07 + ff is 160, and 60 + 0c gives 6c.
TEST(BodyFrame, PlainFrameAndItsLogLines) {
    Bytes payload = kOnes;
    uint8_t out[16] = {};
    int len = 0;
    const std::string log = capture_stdout([&] {
        len = package_ble_veltra_body(5, 0x1A, 7, 0xFF, 2, payload.data(), 12, out, nullptr, 0);
    });
    EXPECT_EQ(len, 16);
    // flag 2 keeps bit 0 only, addr_hi 0x1A keeps its low nibble.
    EXPECT_EQ(to_hex(out, 16), "5a07ff6c" + to_hex(kOnes));
    EXPECT_EQ(log, "package header: 5a07ff6c \npackage payload: 010101010101010101010101 \n");
    // Without scrambling the caller's payload must come back unchanged.
    EXPECT_EQ(payload, kOnes);
}

// Type 13 is binary 1101 and its low three bits are 5. With flag 1 in bit seven and the nibble 0xA
// this makes da, and da + 07 + ff + 0c gives the checksum ec. This builder also prints nothing.
TEST(BodyFrame, HeaderTypeKeepsItsLowThreeBits) {
    uint8_t out[16] = {};
    int len = 0;
    const std::string log = capture_stdout([&] {
        len = package_ble_veltra_body_without_encrty(13, 0x1A, 7, 0xFF, 1, kOnes.data(), 12, out);
    });
    EXPECT_EQ(len, 16);
    EXPECT_EQ(to_hex(out, 4), "da07ffec");
    EXPECT_EQ(Bytes(out + 4, out + 16), kOnes);
    EXPECT_EQ(log, "");
}

TEST(BodyFrame, FlagVariantsSetBitSeven) {
    Bytes p1 = kOnes, p2 = kOnes;
    uint8_t with[16], without[16];
    capture_stdout([&] {
        package_ble_veltra_body_with_flag(5, 0, 1, 0, p1.data(), 12, with, nullptr, 0);
        package_ble_veltra_body_without_flag(5, 0, 1, 0, p2.data(), 12, without, nullptr, 0);
    });
    EXPECT_EQ(with[0], 0xD0);
    EXPECT_EQ(without[0], 0x50);
    // Bit seven adds 0x80 to the first byte and so to the sum: 50 + 01 + 0c is 5d without the flag
    // and dd with it. The cast keeps the comparison within one byte.
    EXPECT_EQ(with[3], static_cast<uint8_t>(without[3] + 0x80));
}

// Header and payload are scrambled separately: the header with white_key, the payload with the
// given key from its first byte, so 01 becomes 11, 21, 31, 41 and so on.
TEST(BodyFrame, ScramblingHidesFrameButLogShowsItPlain) {
    const uint8_t key[4] = {0x10, 0x20, 0x30, 0x40};
    Bytes payload = kOnes;
    uint8_t out[16] = {};
    const std::string log = capture_stdout(
        [&] { package_ble_veltra_body(5, 0x1A, 7, 0xFF, 2, payload.data(), 12, out, key, 1); });
    EXPECT_EQ(log, "package header: 5a07ff6c \npackage payload: 010101010101010101010101 \n");
    EXPECT_EQ(Bytes(out, out + 4), xor_key(hex("5a07ff6c"), white_key));
    EXPECT_EQ(Bytes(out + 4, out + 16), xor_key(kOnes, key));
    // The caller's payload buffer is scrambled in place.
    EXPECT_EQ(payload, xor_key(kOnes, key));
}

TEST(BodyFrame, NullKeyScramblesPayloadWithWhiteKey) {
    // Zero bytes XORed with a key give the key itself, so the output shows directly which key was
    // used.
    Bytes payload(12, 0x00);
    uint8_t out[16] = {};
    capture_stdout(
        [&] { package_ble_veltra_body(2, 0, 1, 0xFF, 0, payload.data(), 12, out, nullptr, 1); });
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out[4 + i], white_key[i % 4]) << i;
}

// A zero byte in the key would leave the bytes it meets unscrambled, and equal bytes would hide a
// key applied at the wrong offset.
TEST(BodyFrame, WhiteKeyIsFourDistinctNonzeroBytes) {
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(white_key[i], 0);
        for (int j = i + 1; j < 4; ++j)
            EXPECT_NE(white_key[i], white_key[j]);
    }
}

// The fixed seed makes a failing round repeatable. Rounds alternate between payloads of 12 and 18
// bytes, giving frames of 16 and 22, the larger of which sets the buffer size.
TEST(BodyFrame, DescramblingUndoesScramblingForRandomFrames) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        uint8_t key[4];
        for (auto &k : key)
            k = static_cast<uint8_t>(rng());
        const int payload_len = round % 2 == 0 ? 12 : 18;
        Bytes payload(static_cast<std::size_t>(payload_len));
        for (auto &b : payload)
            b = static_cast<uint8_t>(rng());
        // Kept because building the scrambled frame overwrites payload.
        const Bytes plain_payload = payload;
        const auto type = static_cast<uint8_t>(rng() % 8);
        const auto addr = static_cast<uint8_t>(rng());
        const auto seq = static_cast<uint8_t>(rng());
        uint8_t frame[22];
        uint8_t plain[22];
        capture_stdout([&] {
            // The plain frame has to be built first: the second call scrambles payload in place,
            // and a plain frame made after it would hold scrambled bytes.
            package_ble_veltra_body_without_encrty(type, addr, seq, key[3], 1, payload.data(),
                                                   payload_len, plain);
            package_ble_veltra_body(type, addr, seq, key[3], 1, payload.data(), payload_len, frame,
                                    key, 1);
        });
        const auto n = static_cast<uint32_t>(payload_len + 4);
        EXPECT_EQ(package_ble_decode_body(frame, n, key), static_cast<int>(n));
        EXPECT_EQ(to_hex(frame, n), to_hex(plain, n)) << round;
        EXPECT_EQ(frame[3], hx_ble_veltra_checksum(frame, static_cast<int>(n)));
        EXPECT_EQ(Bytes(frame + 4, frame + n), plain_payload);
    }
}

// Three bytes are refused with 0 and left as they were. Four are a header alone, and zeros there
// turn into white_key. The fifth byte lies past the given length and must stay 0x77.
TEST(BodyFrame, DecodeBodyNeedsAHeader) {
    const uint8_t key[4] = {1, 2, 3, 4};
    uint8_t three[3] = {0xAA, 0xBB, 0xCC};
    EXPECT_EQ(package_ble_decode_body(three, 3, key), 0);
    EXPECT_EQ(to_hex(three, 3), "aabbcc");

    uint8_t four[5] = {0, 0, 0, 0, 0x77};
    EXPECT_EQ(package_ble_decode_body(four, 4, key), 4);
    EXPECT_EQ(Bytes(four, four + 4), Bytes(white_key, white_key + 4));
    EXPECT_EQ(four[4], 0x77);
}

// The key set by veltra_variable_init is used for decoding even though scrambling is switched off.
// In a frame of zeros it appears at the start of the payload.
TEST(BodyFrame, DecodePackageUsesTheNetworkKey) {
    const uint8_t key[4] = {9, 8, 7, 6};
    veltra_variable_init(key, 0);
    uint8_t frame[16] = {};
    EXPECT_EQ(veltra_decode_package(frame, 16), 16);
    EXPECT_EQ(Bytes(frame + 4, frame + 8), Bytes(key, key + 4));
}

// Only the log is cut: 63 bytes give 126 digits, and the space and newline after them prove that
// the line ends there. The frame still holds all 70 bytes, the last at index 4 + 69 = 73.
TEST(BodyFrame, LogLineOfAnOverlongPayloadIsCutAt63Bytes) {
    Bytes payload(70, 0xAB);
    Bytes out(74);
    std::string log = capture_stdout([&] {
        package_ble_veltra_body(5, 0, 1, 0, 1, payload.data(), 70, out.data(), nullptr, 0);
    });
    std::string digits;
    for (int i = 0; i < 63; ++i)
        digits += "ab";
    EXPECT_NE(log.find("package payload: " + digits + " \n"), std::string::npos);
    EXPECT_EQ(out[73], 0xAB);
}
