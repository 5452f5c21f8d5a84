// Radar frames: each member's sub-operation and block size, the targeting
// bytes the wrappers fix, and the builders without a command.
#include "support/command_rows.hpp"

#include <gtest/gtest.h>

using namespace veltra::test;

namespace {

// Longer than any block, so that a copy past a block's size shows.
constexpr uint8_t kBlock[18] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12};
// The complete log text expected of a refused call. A null block and a null output buffer give the
// same message.
constexpr const char *kNull = "input params is null!";

} // namespace

// One row is one command: a name, the call, the first frame byte and the 18 payload bytes. For
// 0x0312 the first byte is 0xD3, with address bits 8 to 11 in its low half, and the payload holds
// 00, the sub-operation, the target mode and the low byte 0x12. The device wrappers fix the mode
// at 0 and the group wrappers at 1. The two timer queries carry no mode, so their address byte
// moves up to the third place.
class RadarFrames : public testing::TestWithParam<FrameRow> {};
// Because the block counts upwards from 01, the last non-zero byte of a row tells how much was
// copied: 8 bytes for the parameters, 11 for a scene binding, 10 for a timer, 9 for a scene timer,
// 6 for self-learning and 14 for the car park. Everything behind it must be zero. With four bytes
// ahead of the block, the car park fills the area exactly, 4 + 14 = 18, so a larger block would
// not fit.
TEST_P(RadarFrames, LeaveAsLaidOut) {
    expect_frame(GetParam());
}

// Wraps one call in a lambda without captures, whose parameters out and out_len are the names the
// expression uses. The commas inside the call are protected by its own parentheses, so the macro
// sees a single argument. Rows that pass nullptr instead of out leave that parameter unused, which
// the attribute allows. The rows can name kBlock without a capture because it has static storage.
#define CALL(expr) []([[maybe_unused]] uint8_t *out, uint32_t out_len) { return expr; }

// Device rows address 0x0312 (nibble 3), group rows group 0x21 (nibble 0).
INSTANTIATE_TEST_SUITE_P(
    Rows, RadarFrames,
    testing::Values(
        FrameRow{"dev_params_set", CALL(veltra_radar_dev_params_set(0x0312, kBlock, out, out_len)),
                 0xD3, "00 5e 00 12 01 02 03 04 05 06 07 08  00 00 00 00 00 00"},
        FrameRow{"group_params_set",
                 CALL(veltra_radar_group_params_set(0x21, kBlock, out, out_len)), 0xD0,
                 "00 5e 01 21 01 02 03 04 05 06 07 08  00 00 00 00 00 00"},
        // The main command carries any target_mode; bits 12-15 of target are dropped.
        FrameRow{"main_params_set_mode_7",
                 CALL(veltra_radar_params_set(7, 0xFB34, kBlock, out, out_len)), 0xDB,
                 "00 5e 07 34 01 02 03 04 05 06 07 08  00 00 00 00 00 00"},
        FrameRow{"dev_scene_bind", CALL(veltra_radar_dev_scene_bind(0x0312, kBlock, out, out_len)),
                 0xD3, "00 58 00 12 01 02 03 04 05 06 07 08 09 0a 0b  00 00 00"},
        FrameRow{"group_scene_bind",
                 CALL(veltra_radar_group_scene_bind(0x21, kBlock, out, out_len)), 0xD0,
                 "00 58 01 21 01 02 03 04 05 06 07 08 09 0a 0b  00 00 00"},
        FrameRow{"dev_timer_set", CALL(veltra_radar_dev_timer_set(0x0312, kBlock, out, out_len)),
                 0xD3, "00 5d 00 12 01 02 03 04 05 06 07 08 09 0a  00 00 00 00"},
        FrameRow{"group_timer_set", CALL(veltra_radar_group_timer_set(0x21, kBlock, out, out_len)),
                 0xD0, "00 5d 01 21 01 02 03 04 05 06 07 08 09 0a  00 00 00 00"},
        FrameRow{"dev_scene_timer_set",
                 CALL(veltra_radar_dev_scene_timer_set(0x0312, kBlock, out, out_len)), 0xD3,
                 "00 5a 00 12 01 02 03 04 05 06 07 08 09  00 00 00 00 00"},
        FrameRow{"group_scene_timer_set",
                 CALL(veltra_radar_group_scene_timer_set(0x21, kBlock, out, out_len)), 0xD0,
                 "00 5a 01 21 01 02 03 04 05 06 07 08 09  00 00 00 00 00"},
        FrameRow{"dev_forward", CALL(veltra_radar_dev_forward(0x0312, 0x99, out, out_len)), 0xD3,
                 "00 62 00 12 99  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"group_forward", CALL(veltra_radar_group_forward(0x21, 0x99, out, out_len)), 0xD0,
                 "00 62 01 21 99  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"dev_self_learn", CALL(veltra_radar_dev_self_learn(0x0312, kBlock, out, out_len)),
                 0xD3, "00 64 00 12 01 02 03 04 05 06  00 00 00 00 00 00 00 00"},
        FrameRow{"group_self_learn",
                 CALL(veltra_radar_group_self_learn(0x21, kBlock, out, out_len)), 0xD0,
                 "00 64 01 21 01 02 03 04 05 06  00 00 00 00 00 00 00 00"},
        FrameRow{"dev_clear_self_learn",
                 CALL(veltra_radar_dev_clear_self_learn(0x0A05, out, out_len)), 0xDA,
                 "00 66 00 05  00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"group_clear_self_learn",
                 CALL(veltra_radar_group_clear_self_learn(0x21, out, out_len)), 0xD0,
                 "00 66 01 21  00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"dev_reset_key", CALL(veltra_radar_dev_reset_key(0x0312, 0x77, out, out_len)),
                 0xD3, "00 67 00 12 77  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"group_reset_key", CALL(veltra_radar_group_reset_key(0x21, 0x77, out, out_len)),
                 0xD0, "00 67 01 21 77  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        // The car-park block ends on the last byte of the area.
        FrameRow{"dev_car_park_set",
                 CALL(veltra_radar_dev_car_park_set(0x0312, kBlock, out, out_len)), 0xD3,
                 "00 65 00 12 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e"},
        FrameRow{"group_car_park_set",
                 CALL(veltra_radar_group_car_park_set(0x21, kBlock, out, out_len)), 0xD0,
                 "00 65 01 21 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e"},
        FrameRow{"timer_query", CALL(veltra_radar_timer_query(0x0207, out, out_len)), 0xD2,
                 "00 5c 07  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"scene_timer_query", CALL(veltra_radar_scene_timer_query(0x0207, out, out_len)),
                 0xD2, "00 59 07  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        FrameRow{"group", CALL(veltra_radar_group(kBlock, out, out_len)), 0xD0,
                 "00 57 01 02 03 04 05  00 00 00 00 00 00 00 00 00 00 00"}),
    CaseName());

// Each row has one null pointer, either the block or the output buffer, and ordinary values
// otherwise, so nothing else can cause the refusal. Both the main commands and some of the device
// and group wrappers are covered, since a wrapper has to let the null reach the check. Commands
// that take no block can only be refused for their output buffer.
class RadarRejects : public testing::TestWithParam<RejectRow> {};
// A refused call must not use up a sequence number, or the next good frame would leave a gap.
TEST_P(RadarRejects, BeforeTheSequenceStep) {
    expect_rejected(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RadarRejects,
    testing::Values(
        RejectRow{"params_set", CALL(veltra_radar_params_set(0, 1, nullptr, out, out_len)), kNull},
        RejectRow{"scene_bind", CALL(veltra_radar_scene_bind(0, 1, nullptr, out, out_len)), kNull},
        RejectRow{"timer_set", CALL(veltra_radar_timer_set(0, 1, nullptr, out, out_len)), kNull},
        RejectRow{"scene_timer_set",
                  CALL(veltra_radar_scene_timer_set(0, 1, nullptr, out, out_len)), kNull},
        RejectRow{"self_learn", CALL(veltra_radar_self_learn(0, 1, nullptr, out, out_len)), kNull},
        RejectRow{"car_park_set", CALL(veltra_radar_car_park_set(0, 1, nullptr, out, out_len)),
                  kNull},
        RejectRow{"group", CALL(veltra_radar_group(nullptr, out, out_len)), kNull},
        RejectRow{"dev_self_learn", CALL(veltra_radar_dev_self_learn(1, nullptr, out, out_len)),
                  kNull},
        RejectRow{"group_car_park_set",
                  CALL(veltra_radar_group_car_park_set(1, nullptr, out, out_len)), kNull},
        RejectRow{"clear_self_learn_null_out",
                  CALL(veltra_radar_clear_self_learn(0, 1, nullptr, out_len)), kNull},
        RejectRow{"group_forward_null_out",
                  CALL(veltra_radar_group_forward(1, 2, nullptr, out_len)), kNull},
        RejectRow{"timer_query_null_out", CALL(veltra_radar_timer_query(1, nullptr, out_len)),
                  kNull}),
    CaseName());

#undef CALL

// Builders fill a caller's buffer and return a length; they add no header and no targeting bytes.
// The block therefore starts at index 2, where the device and group commands above put the mode
// and address first: 00 5e 01 here against 00 5e 00 12 01 there. The length is 2 plus the block
// size, so 8 parameter bytes give 10 and the 13 of the last row give 15.
class RadarBuilders : public testing::TestWithParam<BuilderRow> {};
// The pass-through builder adds 0x40 to its operation: 0x05 becomes 45, 0x26 becomes 66 and 0x1E
// becomes 5e, the same byte the radar parameters use. A null block is accepted when the count is
// 0. With a count of -4 the two leading bytes are still written, while the result is 2 - 4 = -2,
// so a caller cannot take every result as a number of bytes written.
TEST_P(RadarBuilders, WriteTheirBytesOnly) {
    expect_builder(GetParam());
}

// ee: a byte the builder leaves as it found it.
INSTANTIATE_TEST_SUITE_P(
    Rows, RadarBuilders,
    testing::Values(
        BuilderRow{"pass_through",
                   [](uint8_t *p) { return package_pass_through_control_v2(0x05, kBlock, 3, p); },
                   5, "00 45 01 02 03"},
        BuilderRow{"pass_through_no_params",
                   [](uint8_t *p) { return package_pass_through_control_v2(0x26, nullptr, 0, p); },
                   2, "00 66"},
        BuilderRow{"pass_through_negative_copies_nothing",
                   [](uint8_t *p) { return package_pass_through_control_v2(0x1E, kBlock, -4, p); },
                   -2, "00 5e"},
        BuilderRow{"radar_params", [](uint8_t *p) { return package_radar_params(kBlock, p); }, 10,
                   "00 5e 01 02 03 04 05 06 07 08"},
        BuilderRow{"radar_timer_query",
                   [](uint8_t *p) { return package_radar_timer_query(0x07, p); }, 3, "00 5c 07"},
        BuilderRow{"radar_timer_set", [](uint8_t *p) { return package_radar_timer_set(kBlock, p); },
                   12, "00 5d 01 02 03 04 05 06 07 08 09 0a"},
        BuilderRow{"radar_scene_params_set",
                   [](uint8_t *p) { return package_radar_scene_params_set(kBlock, p); }, 13,
                   "00 58 01 02 03 04 05 06 07 08 09 0a 0b"},
        BuilderRow{"24g_radar_timer_query",
                   [](uint8_t *p) { return package_24g_radar_timer_query(0x07, p); }, 3,
                   "00 59 07"},
        BuilderRow{"device_ota", [](uint8_t *p) { return package_device_ota(kBlock, p); }, 15,
                   "00 61 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d"}),
    CaseName());
