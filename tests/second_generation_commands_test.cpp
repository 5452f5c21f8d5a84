// Second-generation frames: payload bytes and address nibble per command, the
// room left for caller data, and what the builders leave untouched.
#include "support/command_rows.hpp"

#include <gtest/gtest.h>

#include <climits>

using namespace veltra::test;

namespace {

// Caller data; bytes past the data length must never reach a payload.
constexpr uint8_t kData[20] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
                               0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4};
// Just as long as the length of 3 passed with it. The device control row shows the three bytes
// straight after the address byte, with 04 in the count byte: one address byte plus three of data.
constexpr uint8_t kAaBbCc[3] = {0xAA, 0xBB, 0xCC};
// The smallest caller data that is not empty. With it the group control row has 04 in the count
// byte: two bytes of group, one of dev_type and this one.
constexpr uint8_t kOne[1] = {0x01};
// Expected whenever out or the data pointer is null. A null data pointer is refused even with a
// length of 0, and a null pointer is reported ahead of a bad length.
constexpr const char *kNull = "input params is null!";
// Expected for a negative length, or for one past the room left in the 18 payload bytes: 14 for
// device control, 12 for group control and 7 for scene bind.
constexpr const char *kBadLen = "input data len is invalid!";

} // namespace

// Each row holds a case name, the call, the expected byte that carries the address nibble, and all
// 18 payload bytes in hex. For address 0x0305 that byte is 0xD3: bits 8 to 11 go in its low
// nibble, and the payload has only 05. Scene bind and group control send their 16-bit group whole
// in the payload, low byte first, so their rows expect 0xD0.
class SecondGenerationFrames : public testing::TestWithParam<FrameRow> {};
TEST_P(SecondGenerationFrames, LeaveAsLaidOut) {
    expect_frame(GetParam());
}

// Makes a lambda from one call, in which the rows may name out and out_len. Nothing is captured,
// so a row can use only constants and the namespace-scope arrays. Commas inside the call's own
// parentheses do not split the macro argument. Rows that pass nullptr never name out, hence the
// maybe_unused. Both the frame and the reject tables need the macro, so it stays defined until
// after the second.
#define CALL(expr) []([[maybe_unused]] uint8_t *out, uint32_t out_len) { return expr; }

// The count byte covers what follows it, apart from padding. Device control counts 1 + length, so
// 14 bytes give 0f; group control counts 3 + length, so 12 bytes also give 0f; scene bind counts 5
// + length, so 7 bytes give 0c. The scene identifier goes high byte first, unlike the 16-bit
// values: 300 is 0x012C and leaves as 2c 01. The virtual device mask is 16 bits wide with the low
// byte first: bit 15 gives 00 80, bit 3 gives 08 00, and bit 16 or 255 leaves it zero.
INSTANTIATE_TEST_SUITE_P(
    Rows, SecondGenerationFrames,
    testing::Values(
        FrameRow{"alexa_query", CALL(veltra_device_alexa_state_query_v2(0x0305, out, out_len)),
                 0xD3, "00 42 05 00  00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"alexa_set", CALL(veltra_device_alexa_state_set_v2(0x0012, 1, out, out_len)), 0xD0,
                 "00 43 12 01 01  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        // Bits 12 to 15 of the address are dropped.
        FrameRow{"alexa_set_top_bits_dropped",
                 CALL(veltra_device_alexa_state_set_v2(0xF2AB, 0x7E, out, out_len)), 0xD2,
                 "00 43 ab 01 7e  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"scene_bind_no_data",
                 CALL(veltra_scene_bind_group_v2(0x010203, 5, 0x0010, kData, 0, out, out_len)),
                 0xD0, "00 45 10 00 05 05 00 00 01 02 03  00 00 00 00 00 00 00"},
        // Bits 24 to 31 of the scene identifier are not sent.
        FrameRow{"scene_bind_full_room",
                 CALL(veltra_scene_bind_group_v2(0xFF0A0B0C, 5, 0x1234, kData, 7, out, out_len)),
                 0xD0, "00 45 34 12 05 0c 00 00 0a 0b 0c  a1 a2 a3 a4 a5 a6 a7"},
        FrameRow{"device_control_three_bytes",
                 CALL(veltra_device_control_v2(0x0107, kAaBbCc, 3, out, out_len)), 0xD1,
                 "00 46 04 07 aa bb cc  00 00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"device_control_no_data",
                 CALL(veltra_device_control_v2(0x0107, kData, 0, out, out_len)), 0xD1,
                 "00 46 01 07  00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"device_control_full_room",
                 CALL(veltra_device_control_v2(0x0B07, kData, 14, out, out_len)), 0xDB,
                 "00 46 0f 07 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae"},
        // dev_type comes before group_id in the payload.
        FrameRow{"group_control_one_byte",
                 CALL(veltra_group_control_v2(2, 0x1234, kOne, 1, out, out_len)), 0xD0,
                 "00 47 04 34 12 02 01  00 00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"group_control_full_room",
                 CALL(veltra_group_control_v2(0x81, 0xBEEF, kData, 12, out, out_len)), 0xD0,
                 "00 47 0f ef be 81 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac"},
        FrameRow{"bind_virdev_mask_bit_15",
                 CALL(veltra_device_bind_virdev_v2(0x0203, 15, 0x0506, 0x07, out, out_len)), 0xD2,
                 "00 48 03 06 05 07 00 80  00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"bind_virdev_mask_bit_3",
                 CALL(veltra_device_bind_virdev_v2(0x0203, 3, 0x0506, 0x07, out, out_len)), 0xD2,
                 "00 48 03 06 05 07 08 00  00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"bind_virdev_mask_bit_16",
                 CALL(veltra_device_bind_virdev_v2(0x0203, 16, 0x0506, 0x07, out, out_len)), 0xD2,
                 "00 48 03 06 05 07 00 00  00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"bind_virdev_mask_bit_255",
                 CALL(veltra_device_bind_virdev_v2(0x0203, 255, 0x0506, 0x07, out, out_len)), 0xD2,
                 "00 48 03 06 05 07 00 00  00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"unbind_virdev",
                 CALL(veltra_device_unbind_virdev_v2(0x0412, 0x0203, out, out_len)), 0xD4,
                 "00 49 12 03 02 00 00 00  00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"recover_time_300", CALL(veltra_device_recover_time_v2(0x0C01, 300, out, out_len)),
                 0xDC, "00 5f 01 2c 01  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"backlight", CALL(veltra_device_backlight_control_v2(0x00AB, 0x80, out, out_len)),
                 0xD0, "00 60 ab 80  00 00 00 00 00 00 00 00 00 00 00 00 00 00"}),
    CaseName());

// Each row holds a case name, a call that must be refused and the message expected for it.
class SecondGenerationRejects : public testing::TestWithParam<RejectRow> {};
TEST_P(SecondGenerationRejects, BeforeTheSequenceStep) {
    expect_rejected(GetParam());
}

// The lengths sit one past each limit: 15, 13 and 8, where the frame table accepts 14, 12 and 7.
// INT_MAX and INT_MIN catch a check that first adds to or subtracts from the length, which would
// overflow an int. Two rows break both rules at once, null data with length 99 and null out with 8
// bytes, and pin the order of the checks.
INSTANTIATE_TEST_SUITE_P(
    Rows, SecondGenerationRejects,
    testing::Values(
        RejectRow{"alexa_query_null_out",
                  CALL(veltra_device_alexa_state_query_v2(1, nullptr, out_len)), kNull},
        RejectRow{"backlight_null_out",
                  CALL(veltra_device_backlight_control_v2(1, 2, nullptr, out_len)), kNull},
        RejectRow{"device_control_null_data_len_0",
                  CALL(veltra_device_control_v2(1, nullptr, 0, out, out_len)), kNull},
        RejectRow{"device_control_null_data_and_bad_len",
                  CALL(veltra_device_control_v2(1, nullptr, 99, out, out_len)), kNull},
        RejectRow{"device_control_15_bytes",
                  CALL(veltra_device_control_v2(1, kData, 15, out, out_len)), kBadLen},
        RejectRow{"device_control_negative",
                  CALL(veltra_device_control_v2(1, kData, -1, out, out_len)), kBadLen},
        RejectRow{"device_control_int_max",
                  CALL(veltra_device_control_v2(1, kData, INT_MAX, out, out_len)), kBadLen},
        RejectRow{"group_control_null_data",
                  CALL(veltra_group_control_v2(1, 2, nullptr, 1, out, out_len)), kNull},
        RejectRow{"group_control_13_bytes",
                  CALL(veltra_group_control_v2(1, 2, kData, 13, out, out_len)), kBadLen},
        RejectRow{"group_control_int_min",
                  CALL(veltra_group_control_v2(1, 2, kData, INT_MIN, out, out_len)), kBadLen},
        RejectRow{"scene_bind_null_data",
                  CALL(veltra_scene_bind_group_v2(1, 2, 3, nullptr, 0, out, out_len)), kNull},
        RejectRow{"scene_bind_8_bytes",
                  CALL(veltra_scene_bind_group_v2(1, 2, 3, kData, 8, out, out_len)), kBadLen},
        RejectRow{"scene_bind_null_out_before_len",
                  CALL(veltra_scene_bind_group_v2(1, 2, 3, kData, 8, nullptr, out_len)), kNull}),
    CaseName());

#undef CALL

// Each row holds a case name, a builder call on a bare payload pointer, the expected return value
// and the expected bytes. Builders take lengths that the commands refuse, so range checks belong
// before the call. A negative length still enters the sums: device control with -5 returns 4 - 5 =
// -1 and writes the count 1 - 5 = -4 as fc.
class SecondGenerationBuilders : public testing::TestWithParam<BuilderRow> {};
TEST_P(SecondGenerationBuilders, WriteTheirBytesOnly) {
    // The return value is not always the number of bytes written: vir_dev_unbind returns 8 but
    // sets only bytes 1 to 4. Several builders also skip byte 0. A caller that wants zeros in
    // those places must clear the buffer first.
    expect_builder(GetParam());
}

// ee: a byte the builder leaves as it found it.
INSTANTIATE_TEST_SUITE_P(
    Rows, SecondGenerationBuilders,
    testing::Values(
        BuilderRow{"alexa_query", [](uint8_t *p) { return package_alexa_query_command(0x05, p); },
                   4, "00 42 05 00"},
        BuilderRow{"alexa_set", [](uint8_t *p) { return package_alexa_set_command(0x12, 9, p); }, 5,
                   "00 43 12 01 09"},
        BuilderRow{
            "scene_add_two_bytes",
            [](uint8_t *p) { return package_group_scene_add(5, 0x0010, 0x010203, kData, 2, p); },
            13, "ee 45 10 00 05 07 00 00 01 02 03 a1 a2"},
        BuilderRow{
            "scene_add_negative_copies_nothing",
            [](uint8_t *p) { return package_group_scene_add(5, 0x0010, 0x010203, kData, -1, p); },
            10, "ee 45 10 00 05 04 00 00 01 02 03"},
        BuilderRow{"scene_delete",
                   [](uint8_t *p) { return package_group_scene_delete(5, 0x0010, 0xAA010203, p); },
                   11, "ee 45 10 00 05 05 00 01 01 02 03"},
        BuilderRow{"device_control_negative_copies_nothing",
                   [](uint8_t *p) { return package_device_control_v2(0x07, kData, -5, p); }, -1,
                   "ee 46 fc 07"},
        // The count byte counts modulo 256.
        BuilderRow{"group_control_count_wraps",
                   [](uint8_t *p) { return package_group_control_v2(0x1234, 2, kData, -3, p); }, 3,
                   "ee 47 00 34 12 02"},
        BuilderRow{"vir_dev_bind",
                   [](uint8_t *p) { return package_vir_dev_bind(0x03, 0, 0x0506, 0x07, p); }, 8,
                   "ee 48 03 06 05 07 01 00"},
        BuilderRow{"vir_dev_bind_mask_bit_31",
                   [](uint8_t *p) { return package_vir_dev_bind(0x03, 31, 0x0506, 0x07, p); }, 8,
                   "ee 48 03 06 05 07 00 00"},
        BuilderRow{"vir_dev_unbind_leaves_5_to_7",
                   [](uint8_t *p) { return package_vir_dev_unbind(0x12, 0x0203, p); }, 8,
                   "ee 49 12 03 02"},
        BuilderRow{"recovery_time",
                   [](uint8_t *p) { return package_sensor_set_recovery_time(0x01, 0xABCD, p); }, 5,
                   "00 5f 01 cd ab"},
        BuilderRow{"backlight",
                   [](uint8_t *p) { return package_backlight_brightness(0xAB, 0x80, p); }, 4,
                   "00 60 ab 80"}),
    CaseName());
