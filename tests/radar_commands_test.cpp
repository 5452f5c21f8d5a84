// Radar frames: each member's sub-operation and block size, the targeting
// bytes the wrappers fix, and the builders without a command.
#include "support/cases.hpp"
#include "support/frames.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using veltra::test::build;
using veltra::test::Built;
using veltra::test::Bytes;
using veltra::test::hex;
using veltra::test::to_hex;

namespace {

const uint8_t kNetworkKey[4] = {0x11, 0x22, 0x33, 0x44};
// Longer than any block, so that a copy past a block's size shows.
const uint8_t kBlock[18] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                            0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12};

class Radar : public testing::Test {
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

class Frames : public Radar, public testing::WithParamInterface<FrameCase> {};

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

    EXPECT_EQ(build(c.call, 21).result, -2002);
}

#define CALL(expr) []([[maybe_unused]] uint8_t *out, uint32_t out_len) { return expr; }

// Device rows address 0x0312 (nibble 3), group rows group 0x21 (nibble 0).
INSTANTIATE_TEST_SUITE_P(
    Cases, Frames,
    testing::Values(
        FrameCase{"dev_params_set", CALL(veltra_radar_dev_params_set(0x0312, kBlock, out, out_len)),
                  3, "00 5e 00 12 01 02 03 04 05 06 07 08  00 00 00 00 00 00"},
        FrameCase{"group_params_set",
                  CALL(veltra_radar_group_params_set(0x21, kBlock, out, out_len)), 0,
                  "00 5e 01 21 01 02 03 04 05 06 07 08  00 00 00 00 00 00"},
        // The main command carries any target_mode; bits 12-15 of target are dropped.
        FrameCase{"main_params_set_mode_7",
                  CALL(veltra_radar_params_set(7, 0xFB34, kBlock, out, out_len)), 0xB,
                  "00 5e 07 34 01 02 03 04 05 06 07 08  00 00 00 00 00 00"},
        FrameCase{"dev_scene_bind", CALL(veltra_radar_dev_scene_bind(0x0312, kBlock, out, out_len)),
                  3, "00 58 00 12 01 02 03 04 05 06 07 08 09 0a 0b  00 00 00"},
        FrameCase{"group_scene_bind",
                  CALL(veltra_radar_group_scene_bind(0x21, kBlock, out, out_len)), 0,
                  "00 58 01 21 01 02 03 04 05 06 07 08 09 0a 0b  00 00 00"},
        FrameCase{"dev_timer_set", CALL(veltra_radar_dev_timer_set(0x0312, kBlock, out, out_len)),
                  3, "00 5d 00 12 01 02 03 04 05 06 07 08 09 0a  00 00 00 00"},
        FrameCase{"group_timer_set", CALL(veltra_radar_group_timer_set(0x21, kBlock, out, out_len)),
                  0, "00 5d 01 21 01 02 03 04 05 06 07 08 09 0a  00 00 00 00"},
        FrameCase{"dev_scene_timer_set",
                  CALL(veltra_radar_dev_scene_timer_set(0x0312, kBlock, out, out_len)), 3,
                  "00 5a 00 12 01 02 03 04 05 06 07 08 09  00 00 00 00 00"},
        FrameCase{"group_scene_timer_set",
                  CALL(veltra_radar_group_scene_timer_set(0x21, kBlock, out, out_len)), 0,
                  "00 5a 01 21 01 02 03 04 05 06 07 08 09  00 00 00 00 00"},
        FrameCase{"dev_forward", CALL(veltra_radar_dev_forward(0x0312, 0x99, out, out_len)), 3,
                  "00 62 00 12 99  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"group_forward", CALL(veltra_radar_group_forward(0x21, 0x99, out, out_len)), 0,
                  "00 62 01 21 99  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"dev_self_learn", CALL(veltra_radar_dev_self_learn(0x0312, kBlock, out, out_len)),
                  3, "00 64 00 12 01 02 03 04 05 06  00 00 00 00 00 00 00 00"},
        FrameCase{"group_self_learn",
                  CALL(veltra_radar_group_self_learn(0x21, kBlock, out, out_len)), 0,
                  "00 64 01 21 01 02 03 04 05 06  00 00 00 00 00 00 00 00"},
        FrameCase{"dev_clear_self_learn",
                  CALL(veltra_radar_dev_clear_self_learn(0x0A05, out, out_len)), 0xA,
                  "00 66 00 05  00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"group_clear_self_learn",
                  CALL(veltra_radar_group_clear_self_learn(0x21, out, out_len)), 0,
                  "00 66 01 21  00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"dev_reset_key", CALL(veltra_radar_dev_reset_key(0x0312, 0x77, out, out_len)), 3,
                  "00 67 00 12 77  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"group_reset_key", CALL(veltra_radar_group_reset_key(0x21, 0x77, out, out_len)),
                  0, "00 67 01 21 77  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        // The car-park block ends on the last byte of the area.
        FrameCase{"dev_car_park_set",
                  CALL(veltra_radar_dev_car_park_set(0x0312, kBlock, out, out_len)), 3,
                  "00 65 00 12 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e"},
        FrameCase{"group_car_park_set",
                  CALL(veltra_radar_group_car_park_set(0x21, kBlock, out, out_len)), 0,
                  "00 65 01 21 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e"},
        FrameCase{"timer_query", CALL(veltra_radar_timer_query(0x0207, out, out_len)), 2,
                  "00 5c 07  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"scene_timer_query", CALL(veltra_radar_scene_timer_query(0x0207, out, out_len)),
                  2, "00 59 07  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameCase{"group", CALL(veltra_radar_group(kBlock, out, out_len)), 0,
                  "00 57 01 02 03 04 05  00 00 00 00 00 00 00 00 00 00 00"}),
    veltra::test::CaseName());

struct RejectCase {
    const char *name;
    Call call;
};

class NullBlock : public Radar, public testing::WithParamInterface<RejectCase> {};

TEST_P(NullBlock, RejectsBeforeTheSequenceStep) {
    const uint8_t expected_seq = veltra::test::next_seq();
    const Built b = build(GetParam().call);
    EXPECT_EQ(b.result, -2001);
    EXPECT_EQ(b.log, "input params is null!");
    EXPECT_EQ(veltra::test::next_seq(),
              static_cast<uint8_t>(expected_seq == 255 ? 1 : expected_seq + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NullBlock,
    testing::Values(
        RejectCase{"params_set", CALL(veltra_radar_params_set(0, 1, nullptr, out, out_len))},
        RejectCase{"scene_bind", CALL(veltra_radar_scene_bind(0, 1, nullptr, out, out_len))},
        RejectCase{"timer_set", CALL(veltra_radar_timer_set(0, 1, nullptr, out, out_len))},
        RejectCase{"scene_timer_set",
                   CALL(veltra_radar_scene_timer_set(0, 1, nullptr, out, out_len))},
        RejectCase{"self_learn", CALL(veltra_radar_self_learn(0, 1, nullptr, out, out_len))},
        RejectCase{"car_park_set", CALL(veltra_radar_car_park_set(0, 1, nullptr, out, out_len))},
        RejectCase{"group", CALL(veltra_radar_group(nullptr, out, out_len))},
        RejectCase{"dev_self_learn", CALL(veltra_radar_dev_self_learn(1, nullptr, out, out_len))},
        RejectCase{"group_car_park_set",
                   CALL(veltra_radar_group_car_park_set(1, nullptr, out, out_len))},
        RejectCase{"clear_self_learn_null_out",
                   CALL(veltra_radar_clear_self_learn(0, 1, nullptr, out_len))},
        RejectCase{"group_forward_null_out",
                   CALL(veltra_radar_group_forward(1, 2, nullptr, out_len))},
        RejectCase{"timer_query_null_out", CALL(veltra_radar_timer_query(1, nullptr, out_len))}),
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
        BuilderCase{"pass_through",
                    [](uint8_t *p) { return package_pass_through_control_v2(0x05, kBlock, 3, p); },
                    5, "00 45 01 02 03  ee ee ee ee ee ee ee ee ee ee ee ee ee"},
        BuilderCase{"pass_through_no_params",
                    [](uint8_t *p) { return package_pass_through_control_v2(0x26, nullptr, 0, p); },
                    2, "00 66  ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee"},
        BuilderCase{"pass_through_negative_copies_nothing",
                    [](uint8_t *p) { return package_pass_through_control_v2(0x1E, kBlock, -4, p); },
                    -2, "00 5e  ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee"},
        BuilderCase{"radar_params", [](uint8_t *p) { return package_radar_params(kBlock, p); }, 10,
                    "00 5e 01 02 03 04 05 06 07 08  ee ee ee ee ee ee ee ee"},
        BuilderCase{"radar_timer_query",
                    [](uint8_t *p) { return package_radar_timer_query(0x07, p); }, 3,
                    "00 5c 07  ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee"},
        BuilderCase{"radar_timer_set",
                    [](uint8_t *p) { return package_radar_timer_set(kBlock, p); }, 12,
                    "00 5d 01 02 03 04 05 06 07 08 09 0a  ee ee ee ee ee ee"},
        BuilderCase{"radar_scene_params_set",
                    [](uint8_t *p) { return package_radar_scene_params_set(kBlock, p); }, 13,
                    "00 58 01 02 03 04 05 06 07 08 09 0a 0b  ee ee ee ee ee"},
        BuilderCase{"24g_radar_timer_query",
                    [](uint8_t *p) { return package_24g_radar_timer_query(0x07, p); }, 3,
                    "00 59 07  ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee"},
        BuilderCase{"device_ota", [](uint8_t *p) { return package_device_ota(kBlock, p); }, 15,
                    "00 61 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d  ee ee ee"}),
    veltra::test::CaseName());

TEST_F(Radar, ScrambledFrameDescramblesToThePlainPayload) {
    const auto park = [](uint8_t *out, uint32_t n) {
        return veltra_radar_dev_car_park_set(0x0312, kBlock, out, n);
    };
    const Built plain = build(park);
    veltra_variable_init(kNetworkKey, 1);
    const Built scrambled = build(park);
    veltra_variable_init(kNetworkKey, 0);
    EXPECT_NE(scrambled.payload(), plain.payload());
    Bytes frame = scrambled.frame;
    ASSERT_EQ(package_ble_decode_body(frame.data(), 22, kNetworkKey), 22);
    EXPECT_EQ(frame[0], 0xD3);
    EXPECT_EQ(frame[3], hx_ble_veltra_checksum(frame.data(), 22));
    EXPECT_EQ(to_hex(Bytes(frame.begin() + 4, frame.end())), to_hex(plain.payload()));
}
