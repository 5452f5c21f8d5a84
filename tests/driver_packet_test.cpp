// Whitening, the radio frame and the Linux and Android driver packets.
#include "support/cases.hpp"
#include "support/hex.hpp"

#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

using veltra::test::Bytes;
using veltra::test::hex;
using veltra::test::to_hex;

namespace {

// Gives the bytes 0, 1, 2 and so on, so a byte that is moved, lost or repeated shows up in a
// comparison. The cast would start again at 0 after 255, which the lengths used here never reach.
Bytes counting_body(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i);
    return b;
}

Bytes linux_packet(const Bytes &body, unsigned mode) {
    // The buffer is twice the largest packet expected here, 32 bytes. A return value of 0 makes
    // the range below empty, so a refused body comes back as an empty Bytes.
    uint8_t out[64] = {};
    // Length and mode are both cut to 8 bits in this call, so a mode of 256 arrives as 0.
    const int n = veltra_linux_drv_pkt(body.data(), static_cast<uint8_t>(body.size()), out,
                                       static_cast<uint8_t>(mode));
    return Bytes(out, out + n);
}

Bytes android_packet(const Bytes &body, unsigned mode) {
    uint8_t out[64] = {};
    const int n = veltra_android_drv_pkt(body.data(), static_cast<uint8_t>(body.size()), out,
                                         static_cast<uint8_t>(mode));
    return Bytes(out, out + n);
}

// The radio frame the slow way: the exported bit-serial functions, step by step.
std::array<uint8_t, 39> bit_serial_radio_frame(const Bytes &body) {
    // The layout is 15 leading bytes, 6 sync bytes, 16 body bytes and 2 CRC bytes, 39 in all. The
    // leading bytes carry no data, but whitening has to run through them so that the register is
    // in the right state at byte 15.
    std::array<uint8_t, 39> frame{};
    const uint8_t sync[6] = {0x71, 0x0F, 0x55, 0xC3, 0xC2, 0xC1};
    // Each sync byte is stored with its bits in reverse order: 0x71 is 01110001 and becomes
    // 10001110, or 0x8E.
    for (std::size_t i = 0; i < 6; ++i)
        frame[15 + i] = hx_invert_8(sync[i]);
    // The body must be exactly 16 bytes long, since the CRC is computed over 16 and stored right
    // behind them.
    std::copy(body.begin(), body.end(), frame.begin() + 21);
    // The CRC covers the last three sync bytes, already reversed, and the body. It has to be taken
    // before whitening, which changes those same bytes, and it is stored low byte first.
    const uint16_t crc = hx_check_crc16(frame.data() + 18, 3, frame.data() + 21, 16);
    frame[37] = static_cast<uint8_t>(crc & 0xFF);
    frame[38] = static_cast<uint8_t>(crc >> 8);
    int state[7];
    hx_whitening_init(37, state);
    hx_whitening_encode(frame.data(), 39, state);
    return frame;
}

} // namespace

TEST(Whitening, ChannelThirtySevenStateAndSequence) {
    int state[7];
    hx_whitening_init(37, state);
    // The register starts with a 1, followed by the six bits of the channel from the highest down:
    // 37 is 100101.
    EXPECT_EQ(
        (std::array<int, 7>{state[0], state[1], state[2], state[3], state[4], state[5], state[6]}),
        (std::array<int, 7>{1, 1, 0, 0, 1, 0, 1}));
    // Whitening is an exclusive or with the register's bit stream, so zero bytes come out as the
    // stream itself.
    uint8_t zeros[39] = {};
    hx_whitening_encode(zeros, 39, state);
    EXPECT_EQ(to_hex(zeros, 8), "8dd257a13da766b0");
}

TEST(Whitening, IsItsOwnInverseAndCarriesTheRegisterOn) {
    uint8_t buf[39];
    // The products pass 255 near the end, for example 38 * 7 = 266 gives 10, so the expectation
    // below needs the same cast.
    for (int i = 0; i < 39; ++i)
        buf[i] = static_cast<uint8_t>(i * 7);
    int a[7], b[7];
    hx_whitening_init(37, a);
    hx_whitening_encode(buf, 20, a);
    hx_whitening_encode(buf + 20, 19, a); // in two calls, as one
    hx_whitening_init(37, b);
    hx_whitening_encode(buf, 39, b);
    // The second, single pass undoes the first only if the register in a went on from byte 20. Had
    // it restarted there, the last 19 bytes would come back wrong.
    for (int i = 0; i < 39; ++i)
        EXPECT_EQ(buf[i], static_cast<uint8_t>(i * 7)) << i;
    hx_whitening_encode(buf, 0, b);
    hx_whitening_encode(buf, -3, b);
}

TEST(RadioFrame, CountingBodyGoldenPackets) {
    const Bytes body = counting_body(16);
    // The first byte counts the 31 bytes after it (0x1F). The radio part starts after 8 bytes and
    // takes 24: 6 sync, 16 body, 2 CRC.
    const Bytes expected_linux = hex("1F 02 01 1A FF FF F0 FF 6D B6 43 68 93 1D 53 32 DA B9 9C 0D"
                                     "22 CC 33 F5 7B A8 F8 58 66 C0 9E AC");
    EXPECT_EQ(linux_packet(body, 0), expected_linux);
    EXPECT_EQ(android_packet(body, 0), Bytes(expected_linux.begin() + 8, expected_linux.end()));
    // pkt_mode counts with its low 8 bits only.
    EXPECT_EQ(linux_packet(body, 256), expected_linux);
}

TEST(RadioFrame, DewhiteningGivesSyncBodyAndX25Crc) {
    const Bytes body = counting_body(16);
    uint8_t frame[39] = {};
    const Bytes android = android_packet(body, 0);
    // The packet leaves out the 15 leading bytes, so it must go back to offset 15 to meet the same
    // part of the whitening stream.
    std::copy(android.begin(), android.end(), frame + 15);
    int state[7];
    hx_whitening_init(37, state);
    hx_whitening_encode(frame, 39, state);
    EXPECT_EQ(to_hex(frame + 15, 6), "8ef0aac34383");
    EXPECT_EQ(Bytes(frame + 21, frame + 37), body);
    // The low byte comes first, so the CRC value is 0xB537.
    EXPECT_EQ(to_hex(frame + 37, 2), "37b5");
}

TEST(RadioFrame, TablesAgreeWithTheBitSerialFunctions) {
    // A fixed seed gives the same 500 bodies on every run, so a reported round can be repeated.
    std::mt19937 rng(20261220);
    for (int round = 0; round < 500; ++round) {
        Bytes body(16);
        for (auto &b : body)
            b = static_cast<uint8_t>(rng());
        const auto slow = bit_serial_radio_frame(body);
        EXPECT_EQ(android_packet(body, 0), Bytes(slow.begin() + 15, slow.end())) << round;

        // The sync bytes go in as they are, not reversed: veltra_txdata_handle does the reversal,
        // the CRC and the whitening itself, in place.
        std::array<uint8_t, 39> fast{};
        const uint8_t sync[6] = {0x71, 0x0F, 0x55, 0xC3, 0xC2, 0xC1};
        std::copy(sync, sync + 6, fast.begin() + 15);
        std::copy(body.begin(), body.end(), fast.begin() + 21);
        veltra_txdata_handle(fast.data());
        EXPECT_EQ(fast, slow) << round;
    }
}

TEST(RadioFrame, TxdataHandleCoversWhateverSyncBytesItIsGiven) {
    // Fills sync and body with other values than the usual ones, so a result built on fixed sync
    // bytes would not match.
    std::array<uint8_t, 39> frame{};
    for (std::size_t i = 15; i < 37; ++i)
        frame[i] = static_cast<uint8_t>(i * 13);
    // The copy must be taken before the call, because the call overwrites the frame it is given.
    auto copy = frame;
    veltra_txdata_handle(frame.data());
    for (std::size_t i = 15; i < 21; ++i)
        copy[i] = hx_invert_8(copy[i]);
    const uint16_t crc = hx_check_crc16(copy.data() + 18, 3, copy.data() + 21, 16);
    copy[37] = static_cast<uint8_t>(crc & 0xFF);
    copy[38] = static_cast<uint8_t>(crc >> 8);
    int state[7];
    hx_whitening_init(37, state);
    hx_whitening_encode(copy.data(), 39, state);
    EXPECT_EQ(frame, copy);
}

struct MarkerCase {
    const char *name;
    unsigned mode;
    std::size_t body_len;
    const char *linux_head; // length byte, advertising head, marker
    const char *android_marker;
};

class MarkerModes : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerModes, BodyTravelsUnchangedBehindItsMarker) {
    const MarkerCase &c = GetParam();
    const Bytes body = counting_body(c.body_len);
    // The length byte is 7 head bytes, 2 marker bytes and the body: 16 body bytes give 25, or
    // 0x19, and an empty body gives 9.
    Bytes expected_linux = hex(c.linux_head);
    expected_linux.insert(expected_linux.end(), body.begin(), body.end());
    Bytes expected_android = hex(c.android_marker);
    expected_android.insert(expected_android.end(), body.begin(), body.end());
    EXPECT_EQ(to_hex(linux_packet(body, c.mode)), to_hex(expected_linux));
    EXPECT_EQ(to_hex(android_packet(body, c.mode)), to_hex(expected_android));
}

// Modes 4 and 255 expect the same marker as mode 1. In mode 3 the second Android marker byte
// follows the body: five bytes give 0 + 1 + 2 + 3 + 4 = 0x0A. The 22-byte body fills the Linux
// packet to 32 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerModes,
    testing::Values(MarkerCase{"mode1", 1, 16, "19 02 01 1A FF FF F0 FF A5 5A", "A5 5A"},
                    MarkerCase{"mode2_long", 2, 22, "1F 02 01 1A FF FF F0 FF 5A A5", "5A A5"},
                    // The checksum marker exists on Android only: 0x78 = 0 + 1 + ... + 15.
                    MarkerCase{"mode3", 3, 16, "19 02 01 1A FF FF F0 FF A5 5A", "AA 78"},
                    MarkerCase{"mode4", 4, 16, "19 02 01 1A FF FF F0 FF A5 5A", "A5 5A"},
                    MarkerCase{"mode255", 255, 16, "19 02 01 1A FF FF F0 FF A5 5A", "A5 5A"},
                    MarkerCase{"empty_body", 1, 0, "09 02 01 1A FF FF F0 FF A5 5A", "A5 5A"},
                    MarkerCase{"short_body_mode3", 3, 5, "0E 02 01 1A FF FF F0 FF A5 5A", "AA 0A"}),
    veltra::test::CaseName());

struct RejectCase {
    const char *name;
    unsigned mode;
    std::size_t body_len;
};

class UnfitBodies : public testing::TestWithParam<RejectCase> {};

TEST_P(UnfitBodies, WriteNothingAndReturnZero) {
    const RejectCase &c = GetParam();
    const Bytes body = counting_body(c.body_len);
    uint8_t out[64];
    // The fill value makes a stray write visible anywhere in the buffer, even when the return
    // value is right.
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(veltra_linux_drv_pkt(body.data(), static_cast<uint8_t>(c.body_len), out,
                                   static_cast<uint8_t>(c.mode)),
              0);
    EXPECT_EQ(veltra_android_drv_pkt(body.data(), static_cast<uint8_t>(c.body_len), out,
                                     static_cast<uint8_t>(c.mode)),
              0);
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xEE);
}

// Mode 0 refuses 15 and 22 bytes around the 16 it takes, although 22 fits behind a marker. With a
// marker, 23 is the first length too long, and 255 is the largest a length byte can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnfitBodies,
    testing::Values(RejectCase{"radio_short", 0, 15}, RejectCase{"radio_long", 0, 22},
                    RejectCase{"radio_empty", 0, 0}, RejectCase{"marker_23", 1, 23},
                    RejectCase{"marker_255", 2, 255}, RejectCase{"sum_23", 3, 23}),
    veltra::test::CaseName());
