// Second-generation frames: payload bytes and address nibble per command, the
// room left for caller data, and what the builders leave untouched.
#include "support/cases.hpp"
#include "support/frames.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

using veltra::test::build;
using veltra::test::Built;
using veltra::test::Bytes;
using veltra::test::hex;
using veltra::test::to_hex;

namespace {

const uint8_t kNetworkKey[4] = {0x11, 0x22, 0x33, 0x44};
// Caller data; bytes past the data length must never reach a payload.
const uint8_t kData[20] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
                           0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4};

class SecondGeneration : public testing::Test {
  protected:
    void SetUp() override { veltra_variable_init(kNetworkKey, 0); }
};

using Call = std::function<int(uint8_t *, uint32_t)>;

struct FrameCase {
    const char *name;
    Call call;
    uint8_t nibble;
    const char *payload; // 18 bytes
};

class Frames : public SecondGeneration, public testing::WithParamInterface<FrameCase> {};

} // namespace

TEST_P(Frames, PayloadAndNibble) {
    const FrameCase &c = GetParam();
    const uint8_t expected_seq = veltra::test::next_seq();
    const Built b = build(c.call);
    ASSERT_EQ(b.result, 22);
    EXPECT_EQ(b.frame[0], 0xD0 | c.nibble);
    EXPECT_EQ(b.seq(), expected_seq);
    EXPECT_EQ(b.frame[2], kNetworkKey[3]);
    EXPECT_EQ(b.frame[3], hx_ble_veltra_checksum(b.frame.data(), 22));
    const Bytes payload = hex(c.payload);
    ASSERT_EQ(payload.size(), 18u);
    EXPECT_EQ(to_hex(b.payload()), to_hex(payload));
    EXPECT_NE(b.log.find("package payload: " + to_hex(payload) + " \n"), std::string::npos);

    EXPECT_EQ(build(c.call, 21).result, -2002);
}

#define CALL(expr) []([[maybe_unused]] uint8_t *out, uint32_t out_len) { return expr; }

INSTANTIATE_TEST_SUITE_P(
    Cases, Frames,
    testing::Values(
        FrameCase{"alexa_query", CALL(veltra_device_alexa_state_query_v2(0x0305, out, out_len)), 3,
                  "00 42 05 00  00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"alexa_set", CALL(veltra_device_alexa_state_set_v2(0x0012, 1, out, out_len)), 0,
                  "00 43 12 01 01  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        // Bits 12 to 15 of the address are dropped.
        FrameCase{"alexa_set_top_bits_dropped",
                  CALL(veltra_device_alexa_state_set_v2(0xF2AB, 0x7E, out, out_len)), 2,
                  "00 43 ab 01 7e  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"scene_bind_no_data",
                  CALL(veltra_scene_bind_group_v2(0x010203, 5, 0x0010, kData, 0, out, out_len)), 0,
                  "00 45 10 00 05 05 00 00 01 02 03  00 00 00 00 00 00 00"},
        // Bits 24 to 31 of the scene identifier are not sent.
        FrameCase{"scene_bind_full_room",
                  CALL(veltra_scene_bind_group_v2(0xFF0A0B0C, 5, 0x1234, kData, 7, out, out_len)),
                  0, "00 45 34 12 05 0c 00 00 0a 0b 0c  a1 a2 a3 a4 a5 a6 a7"},
        FrameCase{"device_control_three_bytes",
                  CALL(veltra_device_control_v2(0x0107, hex("aa bb cc").data(), 3, out, out_len)),
                  1, "00 46 04 07 aa bb cc  00 00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"device_control_no_data",
                  CALL(veltra_device_control_v2(0x0107, kData, 0, out, out_len)), 1,
                  "00 46 01 07  00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"device_control_full_room",
                  CALL(veltra_device_control_v2(0x0B07, kData, 14, out, out_len)), 0xB,
                  "00 46 0f 07 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae"},
        // dev_type comes before group_id in the payload.
        FrameCase{"group_control_one_byte",
                  CALL(veltra_group_control_v2(2, 0x1234, hex("01").data(), 1, out, out_len)), 0,
                  "00 47 04 34 12 02 01  00 00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"group_control_full_room",
                  CALL(veltra_group_control_v2(0x81, 0xBEEF, kData, 12, out, out_len)), 0,
                  "00 47 0f ef be 81 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac"},
        FrameCase{"bind_virdev_mask_bit_15",
                  CALL(veltra_device_bind_virdev_v2(0x0203, 15, 0x0506, 0x07, out, out_len)), 2,
                  "00 48 03 06 05 07 00 80  00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"bind_virdev_mask_bit_3",
                  CALL(veltra_device_bind_virdev_v2(0x0203, 3, 0x0506, 0x07, out, out_len)), 2,
                  "00 48 03 06 05 07 08 00  00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"bind_virdev_mask_bit_16",
                  CALL(veltra_device_bind_virdev_v2(0x0203, 16, 0x0506, 0x07, out, out_len)), 2,
                  "00 48 03 06 05 07 00 00  00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"bind_virdev_mask_bit_255",
                  CALL(veltra_device_bind_virdev_v2(0x0203, 255, 0x0506, 0x07, out, out_len)), 2,
                  "00 48 03 06 05 07 00 00  00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"unbind_virdev",
                  CALL(veltra_device_unbind_virdev_v2(0x0412, 0x0203, out, out_len)), 4,
                  "00 49 12 03 02 00 00 00  00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"recover_time_300",
                  CALL(veltra_device_recover_time_v2(0x0C01, 300, out, out_len)), 0xC,
                  "00 5f 01 2c 01  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"backlight", CALL(veltra_device_backlight_control_v2(0x00AB, 0x80, out, out_len)),
                  0, "00 60 ab 80  00 00 00 00 00 00 00 00 00 00 00 00 00 00"}),
    veltra::test::CaseName());

struct RejectCase {
    const char *name;
    Call call;
    const char *message;
};

class Rejects : public SecondGeneration, public testing::WithParamInterface<RejectCase> {};

TEST_P(Rejects, BeforeTheSequenceStep) {
    const RejectCase &c = GetParam();
    const uint8_t expected_seq = veltra::test::next_seq();
    uint8_t out[32];
    std::fill(std::begin(out), std::end(out), 0xEE);
    int result = 0;
    const std::string log = veltra::test::capture_stdout([&] { result = c.call(out, 32); });
    EXPECT_EQ(result, -2001);
    EXPECT_EQ(log, c.message);
    EXPECT_EQ(to_hex(out, 32), std::string(64, 'e'));
    EXPECT_EQ(veltra::test::next_seq(),
              static_cast<uint8_t>(expected_seq == 255 ? 1 : expected_seq + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Rejects,
    testing::Values(RejectCase{"alexa_query_null_out",
                               CALL(veltra_device_alexa_state_query_v2(1, nullptr, out_len)),
                               "input params is null!"},
                    RejectCase{"backlight_null_out",
                               CALL(veltra_device_backlight_control_v2(1, 2, nullptr, out_len)),
                               "input params is null!"},
                    RejectCase{"device_control_null_data_len_0",
                               CALL(veltra_device_control_v2(1, nullptr, 0, out, out_len)),
                               "input params is null!"},
                    RejectCase{"device_control_null_data_and_bad_len",
                               CALL(veltra_device_control_v2(1, nullptr, 99, out, out_len)),
                               "input params is null!"},
                    RejectCase{"device_control_15_bytes",
                               CALL(veltra_device_control_v2(1, kData, 15, out, out_len)),
                               "input data len is invalid!"},
                    RejectCase{"device_control_negative",
                               CALL(veltra_device_control_v2(1, kData, -1, out, out_len)),
                               "input data len is invalid!"},
                    RejectCase{"device_control_int_max",
                               CALL(veltra_device_control_v2(1, kData, INT_MAX, out, out_len)),
                               "input data len is invalid!"},
                    RejectCase{"group_control_null_data",
                               CALL(veltra_group_control_v2(1, 2, nullptr, 1, out, out_len)),
                               "input params is null!"},
                    RejectCase{"group_control_13_bytes",
                               CALL(veltra_group_control_v2(1, 2, kData, 13, out, out_len)),
                               "input data len is invalid!"},
                    RejectCase{"group_control_int_min",
                               CALL(veltra_group_control_v2(1, 2, kData, INT_MIN, out, out_len)),
                               "input data len is invalid!"},
                    RejectCase{"scene_bind_null_data",
                               CALL(veltra_scene_bind_group_v2(1, 2, 3, nullptr, 0, out, out_len)),
                               "input params is null!"},
                    RejectCase{"scene_bind_8_bytes",
                               CALL(veltra_scene_bind_group_v2(1, 2, 3, kData, 8, out, out_len)),
                               "input data len is invalid!"},
                    RejectCase{
                        "scene_bind_null_out_before_len",
                        CALL(veltra_scene_bind_group_v2(1, 2, 3, kData, 8, nullptr, out_len)),
                        "input params is null!"}),
    veltra::test::CaseName());

#undef CALL

struct BuilderCase {
    const char *name;
    int (*write)(uint8_t *payload);
    int returns;
    const char *written; // the area after the call; ee marks bytes left alone
};

class Builders : public testing::TestWithParam<BuilderCase> {};

TEST_P(Builders, WriteTheirBytesOnly) {
    const BuilderCase &c = GetParam();
    uint8_t area[18];
    std::fill(std::begin(area), std::end(area), 0xEE);
    EXPECT_EQ(c.write(area), c.returns);
    EXPECT_EQ(to_hex(area, 18), to_hex(hex(c.written)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Builders,
    testing::Values(
        BuilderCase{"alexa_query", [](uint8_t *p) { return package_alexa_query_command(0x05, p); },
                    4, "00 42 05 00  ee ee ee ee ee ee ee ee ee ee ee ee ee ee"},
        BuilderCase{"alexa_set", [](uint8_t *p) { return package_alexa_set_command(0x12, 9, p); },
                    5, "00 43 12 01 09  ee ee ee ee ee ee ee ee ee ee ee ee ee"},
        BuilderCase{
            "scene_add_two_bytes",
            [](uint8_t *p) { return package_group_scene_add(5, 0x0010, 0x010203, kData, 2, p); },
            13, "ee 45 10 00 05 07 00 00 01 02 03 a1 a2  ee ee ee ee ee"},
        BuilderCase{
            "scene_add_negative_copies_nothing",
            [](uint8_t *p) { return package_group_scene_add(5, 0x0010, 0x010203, kData, -1, p); },
            10, "ee 45 10 00 05 04 00 00 01 02 03  ee ee ee ee ee ee ee"},
        BuilderCase{"scene_delete",
                    [](uint8_t *p) { return package_group_scene_delete(5, 0x0010, 0xAA010203, p); },
                    11, "ee 45 10 00 05 05 00 01 01 02 03  ee ee ee ee ee ee ee"},
        BuilderCase{"device_control_negative_copies_nothing",
                    [](uint8_t *p) { return package_device_control_v2(0x07, kData, -5, p); }, -1,
                    "ee 46 fc 07  ee ee ee ee ee ee ee ee ee ee ee ee ee ee"},
        // The count byte counts modulo 256.
        BuilderCase{"group_control_count_wraps",
                    [](uint8_t *p) { return package_group_control_v2(0x1234, 2, kData, -3, p); }, 3,
                    "ee 47 00 34 12 02  ee ee ee ee ee ee ee ee ee ee ee ee"},
        BuilderCase{"vir_dev_bind",
                    [](uint8_t *p) { return package_vir_dev_bind(0x03, 0, 0x0506, 0x07, p); }, 8,
                    "ee 48 03 06 05 07 01 00  ee ee ee ee ee ee ee ee ee ee"},
        BuilderCase{"vir_dev_bind_mask_bit_31",
                    [](uint8_t *p) { return package_vir_dev_bind(0x03, 31, 0x0506, 0x07, p); }, 8,
                    "ee 48 03 06 05 07 00 00  ee ee ee ee ee ee ee ee ee ee"},
        BuilderCase{"vir_dev_unbind_leaves_5_to_7",
                    [](uint8_t *p) { return package_vir_dev_unbind(0x12, 0x0203, p); }, 8,
                    "ee 49 12 03 02  ee ee ee ee ee ee ee ee ee ee ee ee ee"},
        BuilderCase{"recovery_time",
                    [](uint8_t *p) { return package_sensor_set_recovery_time(0x01, 0xABCD, p); }, 5,
                    "00 5f 01 cd ab  ee ee ee ee ee ee ee ee ee ee ee ee ee"},
        BuilderCase{"backlight",
                    [](uint8_t *p) { return package_backlight_brightness(0xAB, 0x80, p); }, 4,
                    "00 60 ab 80  ee ee ee ee ee ee ee ee ee ee ee ee ee ee"}),
    veltra::test::CaseName());

TEST_F(SecondGeneration, ScrambledFrameDescramblesToThePlainPayload) {
    const auto control = [](uint8_t *out, uint32_t n) {
        return veltra_device_control_v2(0x0107, kData, 14, out, n);
    };
    const Built plain = build(control);
    veltra_variable_init(kNetworkKey, 1);
    const Built scrambled = build(control);
    veltra_variable_init(kNetworkKey, 0);
    EXPECT_NE(scrambled.payload(), plain.payload());
    Bytes frame = scrambled.frame;
    ASSERT_EQ(package_ble_decode_body(frame.data(), 22, kNetworkKey), 22);
    EXPECT_EQ(frame[0], 0xD1);
    EXPECT_EQ(frame[3], hx_ble_veltra_checksum(frame.data(), 22));
    EXPECT_EQ(to_hex(Bytes(frame.begin() + 4, frame.end())), to_hex(plain.payload()));
}
