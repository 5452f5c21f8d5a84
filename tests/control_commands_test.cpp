// Device and group control frames: layouts, address nibble, flag bit, payload
// length, and the calls that are rejected before the sequence step.
#include "support/command_rows.hpp"

#include <gtest/gtest.h>

using namespace veltra::test;

namespace {

// The bytes count up from 1, so a shifted, lost or repeated byte shows in the expected text. There
// are more of them than the longest data a command here accepts, which lets the 17-byte rows pass
// a real array.
constexpr uint8_t kData[18] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                               0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12};
constexpr uint8_t kAaBb[2] = {0xAA, 0xBB};
// The high parts differ, 2 and 3, so a frame shows which address gave its nibble.
constexpr uint16_t kTwoAddrs[2] = {0x0211, 0x0322};
// One address more than bath_control accepts; the same array serves the row with five and the
// refused rows with six.
constexpr uint16_t kSixAddrs[6] = {0x0101, 0x0202, 0x0303, 0x0404, 0x0505, 0x0606};

// The texts tell the refusals apart, so a row with two faults also shows which check comes first.
constexpr const char *kNull = "input params is null!";
constexpr const char *kBadLen = "input data len is invalid!";
constexpr const char *kTooMany = "input addrs is too large!";

// A row gives the call, a leading byte and the payload in hex. The low half of the leading byte
// carries bits 8 to 11 of the address: 0x0123 gives 0xD1 and 0x0A07 gives 0xDA. Group commands
// have 0 there.
class ControlFrames : public testing::TestWithParam<FrameRow> {};
TEST_P(ControlFrames, LeaveAsLaidOut) {
    expect_frame(GetParam());
}

// The first payload byte holds the opcode in its low half and, in its high half, the number of
// bytes that follow before the padding. Device control with one data byte has the address and that
// byte, so 2 and opcode 2 make 0x22. Zeros fill the payload to 12 bytes, or to 18 in the long
// form.
INSTANTIATE_TEST_SUITE_P(
    Rows, ControlFrames,
    testing::Values(
        FrameRow{
            "device_one_byte",
            [](uint8_t *o, uint32_t n) { return veltra_device_control(0x0123, kData, 1, o, n, 0); },
            0xD1, "22 23 01 000000000000000000"},
        // Bits 12 to 15 of the address are not sent.
        FrameRow{
            "device_addr_bits_12_15_dropped",
            [](uint8_t *o, uint32_t n) { return veltra_device_control(0x1234, kData, 1, o, n, 0); },
            0xD2, "22 34 01 000000000000000000"},
        FrameRow{
            "device_no_data",
            [](uint8_t *o, uint32_t n) { return veltra_device_control(0x0042, kData, 0, o, n, 0); },
            0xD0, "12 42 00000000000000000000"},
        FrameRow{
            "device_long_payload_2",
            [](uint8_t *o, uint32_t n) { return veltra_device_control(0x0123, kData, 1, o, n, 2); },
            0xD1, "22 23 01 000000000000000000000000000000"},
        FrameRow{"device_long_payload_255",
                 [](uint8_t *o, uint32_t n) {
                     // Like 2 in the row above, 255 selects the 18-byte payload: the argument
                     // counts as set when it is not zero, not only when it is 1.
                     return veltra_device_control(0x0123, kData, 1, o, n, 255);
                 },
                 0xD1, "22 23 01 000000000000000000000000000000"},
        FrameRow{"group_dev_type_little_endian",
                 [](uint8_t *o, uint32_t n) {
                     // The type 0x0102 goes out as 02 01 and comes before the group number 5,
                     // although the call takes the group first. Three bytes and one data byte give
                     // the high half 4.
                     return veltra_group_control(5, 0x0102, kAaBb, 1, o, n, 0);
                 },
                 0xD0, "43 0201 05 aa 00000000000000"},
        FrameRow{"bath_data_before_addresses",
                 [](uint8_t *o, uint32_t n) {
                     // Two data bytes and two address bytes give 4 in the high half. Of 0x0322
                     // only 0x22 is sent; its 3 does not appear anywhere in the frame.
                     return veltra_bath_control(kTwoAddrs, 2, kAaBb, 2, o, n);
                 },
                 0xD2, "47 aabb 1122 00000000000000"},
        // Only the first address gives the nibble; the others lose their high bits.
        FrameRow{"bath_nibble_from_first_address",
                 [](uint8_t *o, uint32_t n) {
                     static constexpr uint16_t addrs[2] = {0x0311, 0x0F22};
                     // 0x0311 puts 3 into the leading byte and 0x0F22 is reduced to 0x22. One data
                     // byte and two addresses make the count 3, hence 0x37.
                     return veltra_bath_control(addrs, 2, kAaBb, 1, o, n);
                 },
                 0xD3, "37 aa 1122 0000000000000000"},
        FrameRow{"bath_five_addresses_six_bytes",
                 [](uint8_t *o, uint32_t n) {
                     // Six data bytes, five addresses and the opcode byte are exactly 12, so this
                     // is the fullest short payload and has no padding.
                     return veltra_bath_control(kSixAddrs, 5, kData, 6, o, n);
                 },
                 0xD1, "b7 010203040506 0102030405"},
        FrameRow{"music_flag_0",
                 [](uint8_t *o, uint32_t n) { return veltra_group_music(7, 0, kAaBb, 2, o, n); },
                 0x50, "36 07 aabb 0000000000000000"},
        FrameRow{"music_flag_1",
                 [](uint8_t *o, uint32_t n) { return veltra_group_music(7, 1, kAaBb, 2, o, n); },
                 0xD0, "36 07 aabb 0000000000000000"},
        FrameRow{"music_flag_2_keeps_lowest_bit",
                 [](uint8_t *o, uint32_t n) { return veltra_group_music(7, 2, kAaBb, 2, o, n); },
                 0x50, "36 07 aabb 0000000000000000"},
        FrameRow{"music_10_bytes_fill_the_payload",
                 [](uint8_t *o, uint32_t n) { return veltra_group_music(7, 3, kData, 10, o, n); },
                 0xD0, "b6 07 0102030405060708090a"},
        FrameRow{"device_colour_mode",
                 [](uint8_t *o, uint32_t n) {
                     // There is no length argument: the colour commands use the 18-byte payload
                     // even for two data bytes, which leaves 13 bytes of padding here.
                     return veltra_device_color_mode(0x0305, 2, kAaBb, 2, o, n);
                 },
                 0xD3, "48 05 02 aabb 00000000000000000000000000"},
        FrameRow{
            "group_colour_mode",
            [](uint8_t *o, uint32_t n) { return veltra_group_color_mode(9, 2, kAaBb, 2, o, n); },
            0xD0, "4c 09 02 aabb 00000000000000000000000000"},
        FrameRow{
            "device_delay_mode",
            [](uint8_t *o, uint32_t n) { return veltra_device_delay_mode(0x0A07, kData, o, n); },
            0xDA, "9e 07 0102030405060708 0000000000000000"},
        FrameRow{"group_delay_mode",
                 [](uint8_t *o, uint32_t n) {
                     // Zeros stand between the set bytes and the last one has its top bit set, so
                     // the row shows that the block is copied unchanged to its end.
                     static constexpr uint8_t delay[8] = {0xFF, 0, 0xFF, 0, 0, 0, 0, 0x80};
                     // The group number and eight bytes give the count 9. They take up 10 of the
                     // 18 payload bytes.
                     return veltra_group_delay_mode(3, delay, o, n);
                 },
                 0xD0, "9f 03 ff00ff0000000080 0000000000000000"}),
    CaseName());

class ControlRejects : public testing::TestWithParam<RejectRow> {};
TEST_P(ControlRejects, BeforeTheSequenceStep) {
    expect_rejected(GetParam());
}

// The rows with two faults fix the order of the checks: null pointers first, then the number of
// addresses, then the data length. The length limits follow from the payload: device control has
// room for 18 - 2 = 16 bytes, group control for 18 - 4 = 14 and the colour modes for 18 - 3 = 15.
INSTANTIATE_TEST_SUITE_P(
    Rows, ControlRejects,
    testing::Values(
        RejectRow{
            "device_null_out",
            [](uint8_t *, uint32_t n) { return veltra_device_control(1, kData, 1, nullptr, n, 0); },
            kNull},
        RejectRow{
            "device_null_data",
            [](uint8_t *o, uint32_t n) { return veltra_device_control(1, nullptr, 1, o, n, 0); },
            kNull},
        RejectRow{
            "device_17_bytes",
            [](uint8_t *o, uint32_t n) { return veltra_device_control(1, kData, 17, o, n, 1); },
            kBadLen},
        RejectRow{
            "device_negative_length",
            [](uint8_t *o, uint32_t n) { return veltra_device_control(1, kData, -1, o, n, 1); },
            kBadLen},
        RejectRow{"device_null_out_before_length",
                  [](uint8_t *, uint32_t n) {
                      // Both the output pointer and the length are bad here; the message must be
                      // the one for the pointer.
                      return veltra_device_control(1, kData, 17, nullptr, n, 1);
                  },
                  kNull},
        RejectRow{
            "group_null_data",
            [](uint8_t *o, uint32_t n) { return veltra_group_control(1, 2, nullptr, 1, o, n, 0); },
            kNull},
        RejectRow{
            "group_15_bytes",
            [](uint8_t *o, uint32_t n) { return veltra_group_control(1, 2, kData, 15, o, n, 1); },
            kBadLen},
        RejectRow{
            "group_negative_length",
            [](uint8_t *o, uint32_t n) { return veltra_group_control(1, 2, kData, -5, o, n, 1); },
            kBadLen},
        RejectRow{"bath_null_data",
                  [](uint8_t *o, uint32_t n) {
                      return veltra_bath_control(kTwoAddrs, 2, nullptr, 1, o, n);
                  },
                  kNull},
        RejectRow{
            "bath_null_addrs",
            [](uint8_t *o, uint32_t n) { return veltra_bath_control(nullptr, 2, kData, 1, o, n); },
            kNull},
        RejectRow{"bath_zero_addrs",
                  [](uint8_t *o, uint32_t n) {
                      // A count of zero is reported as a missing parameter even though the pointer
                      // is valid.
                      return veltra_bath_control(kTwoAddrs, 0, kData, 1, o, n);
                  },
                  kNull},
        RejectRow{
            "bath_null_addrs_before_count",
            [](uint8_t *o, uint32_t n) { return veltra_bath_control(nullptr, 6, kData, 1, o, n); },
            kNull},
        RejectRow{"bath_six_addrs",
                  [](uint8_t *o, uint32_t n) {
                      // Six addresses with no data would need only 7 of the 12 bytes, so five is a
                      // limit of its own and does not come from the room in the payload.
                      return veltra_bath_control(kSixAddrs, 6, kData, 0, o, n);
                  },
                  kTooMany},
        RejectRow{"bath_huge_count",
                  [](uint8_t *o, uint32_t n) {
                      // As a signed 32-bit number this count would be negative and slip under the
                      // limit. It must be compared unsigned and refused before an address is read,
                      // as the array has only six.
                      return veltra_bath_control(kSixAddrs, 0x80000000u, kData, 0, o, n);
                  },
                  kTooMany},
        RejectRow{"bath_count_before_length",
                  [](uint8_t *o, uint32_t n) {
                      // The count and the length are both too large and the count is reported. The
                      // length is far beyond the end of kData, so nothing may be copied before the
                      // refusal.
                      return veltra_bath_control(kSixAddrs, 6, kData, 100, o, n);
                  },
                  kTooMany},
        RejectRow{"bath_two_addrs_ten_bytes",
                  [](uint8_t *o, uint32_t n) {
                      // The opcode byte, ten data bytes and two addresses make 13, one more than
                      // the short payload holds.
                      return veltra_bath_control(kTwoAddrs, 2, kData, 10, o, n);
                  },
                  kBadLen},
        RejectRow{"bath_five_addrs_seven_bytes",
                  [](uint8_t *o, uint32_t n) {
                      // Again 13 bytes in total: 1 + 7 + 5. With six data bytes the same addresses
                      // are accepted above.
                      return veltra_bath_control(kSixAddrs, 5, kData, 7, o, n);
                  },
                  kBadLen},
        RejectRow{"bath_negative_length",
                  [](uint8_t *o, uint32_t n) {
                      // The sum of -1 and two addresses is 1 and would pass a test of the total
                      // alone, so a negative length needs its own check.
                      return veltra_bath_control(kTwoAddrs, 2, kData, -1, o, n);
                  },
                  kBadLen},
        RejectRow{"music_null_data",
                  [](uint8_t *o, uint32_t n) { return veltra_group_music(1, 1, nullptr, 1, o, n); },
                  kNull},
        RejectRow{"music_11_bytes",
                  [](uint8_t *o, uint32_t n) { return veltra_group_music(1, 1, kData, 11, o, n); },
                  kBadLen},
        RejectRow{"music_negative_length",
                  [](uint8_t *o, uint32_t n) { return veltra_group_music(1, 1, kData, -1, o, n); },
                  kBadLen},
        RejectRow{
            "device_colour_zero_length",
            [](uint8_t *o, uint32_t n) { return veltra_device_color_mode(1, 2, kData, 0, o, n); },
            kNull},
        RejectRow{
            "device_colour_null_data",
            [](uint8_t *o, uint32_t n) { return veltra_device_color_mode(1, 2, nullptr, 1, o, n); },
            kNull},
        RejectRow{
            "device_colour_16_bytes",
            [](uint8_t *o, uint32_t n) { return veltra_device_color_mode(1, 2, kData, 16, o, n); },
            kBadLen},
        RejectRow{
            "group_colour_zero_length",
            [](uint8_t *o, uint32_t n) { return veltra_group_color_mode(1, 2, kData, 0, o, n); },
            kNull},
        RejectRow{
            "group_colour_16_bytes",
            [](uint8_t *o, uint32_t n) { return veltra_group_color_mode(1, 2, kData, 16, o, n); },
            kBadLen},
        RejectRow{"device_delay_null_info",
                  [](uint8_t *o, uint32_t n) { return veltra_device_delay_mode(1, nullptr, o, n); },
                  kNull},
        RejectRow{"group_delay_null_info",
                  [](uint8_t *o, uint32_t n) { return veltra_group_delay_mode(1, nullptr, o, n); },
                  kNull}),
    CaseName());

// These rows call the functions that write the used payload bytes, with no frame around them and
// no padding. Each row gives the expected result and the bytes.
class ControlBuilders : public testing::TestWithParam<BuilderRow> {};
TEST_P(ControlBuilders, WriteTheirBytesOnly) {
    expect_builder(GetParam());
}

// The result is the count in the high half of the first byte plus one for that byte, so "22 23 01"
// returns 3. A negative length copies no data but still lowers the count: for the broadcast row -2
// + 3 is 1, which gives 0x13 and the result 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, ControlBuilders,
    testing::Values(
        BuilderRow{"device_control",
                   [](uint8_t *p) { return package_device_control(0x23, kData, 1, p); }, 3,
                   "22 23 01"},
        // Builders are unchecked: the nibble keeps the low four bits of the
        // count, and the result (nibble + 1) wraps with it.
        BuilderRow{"device_control_nibble_wraps_past_15",
                   [](uint8_t *p) { return package_device_control(0x23, kData, 15, p); }, 1,
                   "02 23 0102030405060708090a0b0c0d0e0f"},
        BuilderRow{"device_control_negative_copies_nothing",
                   [](uint8_t *p) { return package_device_control(0x23, kData, -1, p); }, 1,
                   "02 23"},
        BuilderRow{"broadcast_device_type_first",
                   [](uint8_t *p) { return package_broadcast_control(0x0102, 5, kAaBb, 1, p); }, 5,
                   "43 0201 05 aa"},
        BuilderRow{"broadcast_negative_copies_nothing",
                   [](uint8_t *p) { return package_broadcast_control(0x0102, 5, kAaBb, -2, p); }, 2,
                   "13 0201 05"},
        BuilderRow{"music", [](uint8_t *p) { return package_music_control(7, kAaBb, 2, p); }, 4,
                   "36 07 aabb"},
        BuilderRow{"bath",
                   [](uint8_t *p) {
                       static constexpr uint8_t lows[2] = {0x11, 0x22};
                       // The builder receives addresses already cut to their low bytes, whereas
                       // veltra_bath_control takes them as 16-bit values. Two and two give the
                       // count 4 and the result 5.
                       return package_bath_control(lows, 2, kAaBb, 2, p);
                   },
                   5, "47 aabb 1122"},
        // Addresses go right after the opcode byte when there is no data.
        BuilderRow{"bath_negative_copies_no_data",
                   [](uint8_t *p) {
                       static constexpr uint8_t lows[2] = {0x11, 0x22};
                       // The count is -1 + 2 = 1, so the result is 2 although three bytes are
                       // written: here the result does not tell how much of the buffer was used.
                       return package_bath_control(lows, 2, kAaBb, -1, p);
                   },
                   2, "17 1122"},
        BuilderRow{"device_colour",
                   [](uint8_t *p) { return package_scene_control(0x05, 2, kAaBb, 2, p); }, 5,
                   "48 05 02 aabb"},
        BuilderRow{"group_colour",
                   [](uint8_t *p) { return package_groupId_scene_control(9, 2, kAaBb, 1, p); }, 4,
                   "3c 09 02 aa"},
        BuilderRow{"group_colour_negative_copies_nothing",
                   [](uint8_t *p) { return package_groupId_scene_control(9, 2, kAaBb, -1, p); }, 2,
                   "1c 09 02"},
        BuilderRow{"device_delay",
                   [](uint8_t *p) { return package_delayed_operation(0x07, kData, p); }, 10,
                   "9e 07 0102030405060708"},
        BuilderRow{"group_delay",
                   [](uint8_t *p) { return package_delayed_group_operation(3, kData, p); }, 10,
                   "9f 03 0102030405060708"}),
    CaseName());

} // namespace
