// Bit order, CRC-16, additive sums and TLV elements.
#include "support/cases.hpp"
#include "support/hex.hpp"

#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <string>

using veltra::test::Bytes;
using veltra::test::hex;

// The 16-bit form reverses across the whole word, not within each byte: 0x1234 is 0001 0010 0011
// 0100, which read backwards is 0010 1100 0100 1000, or 0x2C48.
TEST(BitOrder, ReversesBytesAndWords) {
    EXPECT_EQ(hx_invert_8(0x01), 0x80);
    EXPECT_EQ(hx_invert_8(0xC2), 0x43);
    EXPECT_EQ(hx_invert_8(0xC3), 0xC3);
    EXPECT_EQ(hx_invert_16(0x0001), 0x8000);
    EXPECT_EQ(hx_invert_16(0x1234), 0x2C48);
    // Reversing twice must give back the input, checked for the full range of a byte.
    for (unsigned v = 0; v < 256; ++v) {
        EXPECT_EQ(hx_invert_8(hx_invert_8(static_cast<uint8_t>(v))), v);
    }
}

struct CrcCase {
    const char *name;
    Bytes prefix;
    Bytes data;
    uint16_t crc;
};

class Crc16 : public testing::TestWithParam<CrcCase> {};

TEST_P(Crc16, MatchesX25) {
    const CrcCase &c = GetParam();
    // The function takes 8-bit lengths, so a case may hold at most 255 bytes in each part. An
    // empty vector may pass a null pointer here, along with length 0.
    EXPECT_EQ(hx_check_crc16(c.prefix.data(), static_cast<uint8_t>(c.prefix.size()), c.data.data(),
                             static_cast<uint8_t>(c.data.size())),
              c.crc);
}

// The usual check input for CRCs, for which X-25 gives 0x906E.
const Bytes kDigits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// The last two cases must share one result: they show that a prefix byte enters in reversed bit
// order compared with a data byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Crc16,
    testing::Values(CrcCase{"empty", {}, {}, 0x0000}, CrcCase{"digits", {}, kDigits, 0x906E},
                    // A prefix byte is fed as it stands: 0x01 counts as the X-25 byte 0x80.
                    CrcCase{"prefix_01", {0x01}, kDigits, 0xE007},
                    CrcCase{"x25_of_80_then_digits",
                            {},
                            {0x80, '1', '2', '3', '4', '5', '6', '7', '8', '9'},
                            0xE007}),
    veltra::test::CaseName());

// 0xFF + 0x02 is 0x101: the 8-bit sum keeps 0x01 and the 16-bit sum keeps it whole.
TEST(Sums, WrapAtTheirWidth) {
    const Bytes b = {0xFF, 0x02};
    EXPECT_EQ(hx_sum_crc8(b.data(), 2), 0x01);
    EXPECT_EQ(hx_sum_crc16(b.data(), 2), 0x0101);
    EXPECT_EQ(hx_sum_crc8(b.data(), 0), 0);
    EXPECT_EQ(hx_sum_crc16(b.data(), 0), 0);
}

// The bytes 0 to 11 add up to 66; without 8 and 9 that is 49, or 0x31, and 0xBEAF + 0x31 is
// 0xBEE0. A zero or negative length leaves the start value.
TEST(Sums, WifiChecksumSkipsPositionsEightAndNine) {
    Bytes b(12);
    for (uint8_t i = 0; i < 12; ++i)
        b[i] = i;
    EXPECT_EQ(hx_wifi_getcsum(b.data(), 12), 0xBEE0);
    EXPECT_EQ(hx_wifi_getcsum(b.data(), 0), 0xBEAF);
    EXPECT_EQ(hx_wifi_getcsum(b.data(), -5), 0xBEAF);
}

// 1 + 2 + 3 + 4 is 0x0A, with the 0xff at index 3 left out; that is the place of the checksum
// itself in a frame.
TEST(Sums, BodyChecksumSkipsByteThree) {
    const Bytes b = hex("01 02 03 ff 04");
    EXPECT_EQ(hx_ble_veltra_checksum(b.data(), 5), 0x0A);
    EXPECT_EQ(hx_ble_veltra_checksum(b.data(), 0), 0);
    EXPECT_EQ(hx_ble_veltra_checksum(b.data(), -1), 0);
}

// The elements start at offsets 0 and 3. 0xBB occurs only as a value byte, so looking for it as a
// tag must fail.
TEST(Tlv, FindsTagsOnlyAtElementBoundaries) {
    const Bytes p = hex("01 01 AA 02 02 BB CC");
    const auto len = static_cast<uint8_t>(p.size());
    EXPECT_EQ(ble_payload_get_tlv(p.data(), len, 0x01), p.data());
    EXPECT_EQ(ble_payload_get_tlv(p.data(), len, 0x02), p.data() + 3);
    EXPECT_EQ(ble_payload_get_tlv(p.data(), len, 0x03), nullptr);
    EXPECT_EQ(ble_payload_get_tlv(p.data(), len, 0xBB), nullptr);
    EXPECT_EQ(ble_payload_get_tlv(nullptr, 0, 0x01), nullptr);
}

TEST(Tlv, StopsAtTheEndWhateverTheLengthBytesSay) {
    // The length byte of the last element lies past the end; a long length
    // byte must not lead the walk back into the payload.
    const Bytes cut = hex("01 01 AA 05");
    EXPECT_EQ(ble_payload_get_tlv(cut.data(), 4, 0x07), nullptr);
    // A tag in the very last byte is still found, although no length byte follows it.
    EXPECT_EQ(ble_payload_get_tlv(cut.data(), 4, 0x05), cut.data() + 3);
    Bytes long_len(255, 0x00);
    // The next element would start at 0 + 2 + 255 = 257, which an 8-bit offset would turn into 1.
    long_len[1] = 0xFF;
    EXPECT_EQ(ble_payload_get_tlv(long_len.data(), 255, 0x42), nullptr);
}

// The result is the number of bytes written, the value's length plus two. A null value is accepted
// with length 0 and leaves just the tag and a zero length.
TEST(Tlv, WritesTagLengthValue) {
    uint8_t buf[8] = {};
    const Bytes v = hex("61 62");
    EXPECT_EQ(ble_payload_put_tlv(buf, 0x05, v.data(), 2), 4);
    EXPECT_EQ(Bytes(buf, buf + 4), hex("05 02 61 62"));
    EXPECT_EQ(ble_payload_put_tlv(buf, 0x09, nullptr, 0), 2);
    EXPECT_EQ(Bytes(buf, buf + 2), hex("09 00"));
}
