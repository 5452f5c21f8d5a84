// Scene recall, scene membership and panel frames: the scene identifier's byte
// order, operation bytes, data boundaries, and the calls rejected before the
// sequence step.
#include "support/command_rows.hpp"

#include <gtest/gtest.h>

#include <climits>

using namespace veltra::test;

namespace {

constexpr uint8_t kData[13] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                               0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};
constexpr uint8_t kAaBb[2] = {0xAA, 0xBB};
constexpr uint8_t kPanel = 0x21;
constexpr const char *kNull = "input params is null!";
constexpr const char *kBadLen = "input data len is invalid!";

class SceneFrames : public testing::TestWithParam<FrameRow> {};
TEST_P(SceneFrames, LeaveAsLaidOut) {
    expect_frame(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SceneFrames,
    testing::Values(
        FrameRow{"recall",
                 [](uint8_t *o, uint32_t n) { return veltra_scene_control(0x123456, o, n, 0); },
                 0xD0, "3b 123456 0000000000000000"},
        FrameRow{"recall_ignores_bits_24_31",
                 [](uint8_t *o, uint32_t n) { return veltra_scene_control(0xAB123456, o, n, 0); },
                 0xD0, "3b 123456 0000000000000000"},
        FrameRow{"recall_long",
                 [](uint8_t *o, uint32_t n) { return veltra_scene_control(0x123456, o, n, 1); },
                 0xD0, "3b 123456 0000000000000000000000000000"},
        FrameRow{"remove_device",
                 [](uint8_t *o, uint32_t n) {
                     return veltra_scene_remove_device(0x010203, 0x0405, o, n, 0);
                 },
                 0xD4, "54 05 01 010203 000000000000"},
        FrameRow{"exception_device",
                 [](uint8_t *o, uint32_t n) {
                     return veltra_scene_exception_device(0x010203, 0x0405, o, n, 0);
                 },
                 0xD4, "54 05 03 010203 000000000000"},
        FrameRow{"exception_device_long",
                 [](uint8_t *o, uint32_t n) {
                     return veltra_scene_exception_device(0x010203, 0x1A05, o, n, 7);
                 },
                 0xDA, "54 05 03 010203 000000000000000000000000"},
        // Byte 2 alone tells an add without data from remove and exception.
        FrameRow{"bind_device_no_data",
                 [](uint8_t *o, uint32_t n) {
                     return veltra_scene_bind_device(0x010203, 0x0405, kData, 0, o, n, 0);
                 },
                 0xD4, "54 05 00 010203 000000000000"},
        FrameRow{"bind_device_two_bytes",
                 [](uint8_t *o, uint32_t n) {
                     return veltra_scene_bind_device(0x010203, 0x0405, kAaBb, 2, o, n, 0);
                 },
                 0xD4, "74 05 00 010203 aabb 00000000"},
        // A negative length sends no data, but the nibble still counts it.
        FrameRow{"bind_device_negative_length",
                 [](uint8_t *o, uint32_t n) {
                     return veltra_scene_bind_device(0x010203, 0x0405, kData, -1, o, n, 0);
                 },
                 0xD4, "44 05 00 010203 000000000000"},
        FrameRow{"bind_panel",
                 [](uint8_t *o, uint32_t n) {
                     return veltra_scene_bind_panel(0x010203, 0x0405, kPanel, o, n, 0);
                 },
                 0xD4, "64 05 00 010203 21 0000000000"},
        FrameRow{"bind_panel_long",
                 [](uint8_t *o, uint32_t n) {
                     return veltra_scene_bind_panel(0x010203, 0x0405, 0xF7, o, n, 1);
                 },
                 0xD4, "64 05 00 010203 f7 0000000000000000000000"},
        // Scene bits 8-11 and the panel's low nibble share the last byte.
        FrameRow{"unbind_panel",
                 [](uint8_t *o, uint32_t n) {
                     return veltra_scene_unbind_panel(0x00A5B6, 0x0405, kPanel, o, n, 0);
                 },
                 0xD4, "64 05 01 00a5b6 51 0000000000"},
        FrameRow{"unbind_panel_drops_panel_high_nibble",
                 [](uint8_t *o, uint32_t n) {
                     return veltra_scene_unbind_panel(0x000C00, 0x0405, 0xF3, o, n, 0);
                 },
                 0xD4, "64 05 01 000c00 c3 0000000000"},
        FrameRow{"bind_super_panel",
                 [](uint8_t *o, uint32_t n) {
                     return veltra_scene_bind_super_panel(0x010203, 0x0405, kPanel, o, n, 0);
                 },
                 0xD4, "64 05 04 010203 21 0000000000"}),
    CaseName());

class SceneRejects : public testing::TestWithParam<RejectRow> {};
TEST_P(SceneRejects, BeforeTheSequenceStep) {
    expect_rejected(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SceneRejects,
    testing::Values(RejectRow{"recall_null_out",
                              [](uint8_t *, uint32_t n) {
                                  return veltra_scene_control(1, nullptr, n, 0);
                              },
                              kNull},
                    RejectRow{"remove_null_out",
                              [](uint8_t *, uint32_t n) {
                                  return veltra_scene_remove_device(1, 2, nullptr, n, 0);
                              },
                              kNull},
                    RejectRow{"exception_null_out",
                              [](uint8_t *, uint32_t n) {
                                  return veltra_scene_exception_device(1, 2, nullptr, n, 0);
                              },
                              kNull},
                    RejectRow{"bind_device_null_out",
                              [](uint8_t *, uint32_t n) {
                                  return veltra_scene_bind_device(1, 2, kData, 1, nullptr, n, 0);
                              },
                              kNull},
                    RejectRow{"bind_device_null_data_no_length",
                              [](uint8_t *o, uint32_t n) {
                                  return veltra_scene_bind_device(1, 2, nullptr, 0, o, n, 0);
                              },
                              kNull},
                    RejectRow{"bind_device_null_data_negative_length",
                              [](uint8_t *o, uint32_t n) {
                                  return veltra_scene_bind_device(1, 2, nullptr, -1, o, n, 0);
                              },
                              kNull},
                    RejectRow{"bind_device_13_bytes",
                              [](uint8_t *o, uint32_t n) {
                                  return veltra_scene_bind_device(1, 2, kData, 13, o, n, 1);
                              },
                              kBadLen},
                    RejectRow{"bind_device_int_max",
                              [](uint8_t *o, uint32_t n) {
                                  return veltra_scene_bind_device(1, 2, kData, INT_MAX, o, n, 1);
                              },
                              kBadLen},
                    RejectRow{"bind_panel_null_out",
                              [](uint8_t *, uint32_t n) {
                                  return veltra_scene_bind_panel(1, 2, kPanel, nullptr, n, 0);
                              },
                              kNull},
                    RejectRow{"unbind_panel_null_out",
                              [](uint8_t *, uint32_t n) {
                                  return veltra_scene_unbind_panel(1, 2, kPanel, nullptr, n, 0);
                              },
                              kNull},
                    RejectRow{"bind_super_panel_null_out",
                              [](uint8_t *, uint32_t n) {
                                  return veltra_scene_bind_super_panel(1, 2, kPanel, nullptr, n, 0);
                              },
                              kNull}),
    CaseName());

class SceneBuilders : public testing::TestWithParam<BuilderRow> {};
TEST_P(SceneBuilders, WriteTheirBytesOnly) {
    expect_builder(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SceneBuilders,
    testing::Values(
        BuilderRow{"recall", [](uint8_t *p) { return package_room_scene_control(0xFF123456, p); },
                   4, "3b 123456"},
        // The query writes what a recall of the same three bytes writes.
        BuilderRow{"query",
                   [](uint8_t *p) { return package_room_scene_query(0x12, 0x34, 0x56, p); }, 4,
                   "3b 123456"},
        BuilderRow{"add",
                   [](uint8_t *p) { return package_room_scene_add(0x05, 0x010203, kAaBb, 2, p); },
                   8, "74 05 00 010203 aabb"},
        // Unchecked: the nibble keeps the low four bits of 16.
        BuilderRow{"add_nibble_wraps_past_15",
                   [](uint8_t *p) { return package_room_scene_add(0x05, 0x010203, kData, 11, p); },
                   1, "04 05 00 010203 0102030405060708090a0b"},
        BuilderRow{"add_negative_copies_nothing",
                   [](uint8_t *p) { return package_room_scene_add(0x05, 0x010203, kData, -3, p); },
                   3, "24 05 00 010203"},
        BuilderRow{"delete",
                   [](uint8_t *p) { return package_room_scene_delete(0x05, 0x010203, p); }, 6,
                   "54 05 01 010203"},
        BuilderRow{"except",
                   [](uint8_t *p) { return package_room_scene_except(0x05, 0x010203, p); }, 6,
                   "54 05 03 010203"},
        BuilderRow{
            "panel_delete",
            [](uint8_t *p) { return package_pannel_scene_delete(0x05, 0x00A5B6, kPanel, p); }, 7,
            "64 05 01 00a5b6 51"},
        BuilderRow{
            "super_panel_bind",
            [](uint8_t *p) { return package_super_panel_bind(0x05, 0x010203, &kPanel, 1, p); }, 7,
            "64 05 04 010203 21"},
        BuilderRow{
            "super_panel_bind_negative_copies_nothing",
            [](uint8_t *p) { return package_super_panel_bind(0x05, 0x010203, &kPanel, -1, p); }, 5,
            "44 05 04 010203"},
        BuilderRow{"modify_default_value_little_endian",
                   [](uint8_t *p) {
                       return package_room_scene_modify_default_command(0x05, 2, 0x1234, kAaBb, 2,
                                                                        p);
                   },
                   8, "74 05 02 02 3412 aabb"},
        BuilderRow{"modify_default_negative_copies_nothing",
                   [](uint8_t *p) {
                       return package_room_scene_modify_default_command(0x05, 2, 0x1234, kAaBb, -1,
                                                                        p);
                   },
                   5, "44 05 02 02 3412"},
        BuilderRow{"reset_default",
                   [](uint8_t *p) { return package_room_scene_reset_default_command(0x05, 7, p); },
                   4, "34 05 02 07"}),
    CaseName());

TEST(SceneId, WritesThreeBytesMostSignificantFirst) {
    uint8_t dst[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
    convertSceneIdToStruct(0xFF123456, dst);
    EXPECT_EQ(to_hex(dst, sizeof dst), "123456ee");
}

} // namespace
