// Clock, timer and remote clear frames: fixed layouts, caller records copied
// unchanged, and the calls rejected before the sequence step.
#include "support/command_rows.hpp"

#include <gtest/gtest.h>

using namespace veltra::test;

namespace {

// The values include 0x00, 0x7F, 0x80 and 0xFF, so a copy that stopped at a zero byte or changed
// the high bit would differ from the expected hex.
constexpr uint8_t kTimerInfo[10] = {0x01, 0x80, 0xFF, 0x00, 0x7F, 0x10, 0x20, 0x30, 0x40, 0xA5};
// The second byte is zero, as is the padding after it in the timer_query frame. The timer_get
// builder row expects 4 bytes, so there the zero counts as data.
constexpr uint8_t kQueryInfo[2] = {0x07, 0x00};
// The rejection rows share this text: a null info record and a null output buffer are expected to
// give the same message.
constexpr const char *kNull = "input params is null!";

class TimerFrames : public testing::TestWithParam<FrameRow> {};
TEST_P(TimerFrames, LeaveAsLaidOut) {
    expect_frame(GetParam());
}

// The byte before the hex text carries address bits 8 to 11 in its low nibble: 0x0010 gives 0xD0
// and 0x0F01 gives 0xDF. The hex text is the 18-byte payload, padded with zeros after the
// command's own bytes.
INSTANTIATE_TEST_SUITE_P(
    Rows, TimerFrames,
    testing::Values(
        // A zero byte sits between dt3 and dt4; the address byte is 0.
        FrameRow{"sync_local_date",
                 [](uint8_t *o, uint32_t n) {
                     // The six different arguments show the order: 1, 2, 3, then the fixed zero,
                     // then 4, 5, 6. With the two leading bytes that makes 9, and 9 zeros fill the
                     // 18.
                     return veltra_timer_sync_local_date(1, 2, 3, 4, 5, 6, o, n);
                 },
                 0xD0, "89 00 010203 00 040506 000000000000000000"},
        FrameRow{"sync_local_date_any_values",
                 [](uint8_t *o, uint32_t n) {
                     // The values must arrive as given, even 0xFF, which no month or hour can be;
                     // a range check added to the call would break this row.
                     return veltra_timer_sync_local_date(0xFF, 0, 0x80, 0xFF, 0x7F, 0, o, n);
                 },
                 0xD0, "89 00 ff0080 00 ff7f00 000000000000000000"},
        FrameRow{"timer_set",
                 [](uint8_t *o, uint32_t n) {
                     // Address 0x0305 is split: 05 becomes the second payload byte and 3 the low
                     // nibble of 0xD3. Two bytes plus ten of timer info leave six of padding.
                     return veltra_device_timer_set(0x0305, kTimerInfo, o, n);
                 },
                 0xD3, "b9 05 0180ff007f10203040a5 000000000000"},
        FrameRow{"timer_set_addr_bits_12_15_dropped",
                 [](uint8_t *o, uint32_t n) {
                     // 0xF3FF keeps 0x3FF: nibble 3 in 0xD3 and byte ff in the payload. The top
                     // nibble F appears nowhere, and the call still succeeds.
                     return veltra_device_timer_set(0xF3FF, kTimerInfo, o, n);
                 },
                 0xD3, "b9 ff 0180ff007f10203040a5 000000000000"},
        FrameRow{"timer_query",
                 [](uint8_t *o, uint32_t n) {
                     return veltra_device_timer_query(0x0A42, kQueryInfo, o, n);
                 },
                 0xDA, "3a 42 0700 0000000000000000000000000000"},
        FrameRow{
            "remote_clear",
            [](uint8_t *o, uint32_t n) { return veltra_remote_control_info_clear(0x0010, o, n); },
            0xD0, "1d 10 00000000000000000000000000000000"},
        FrameRow{
            "remote_clear_high_nibble",
            [](uint8_t *o, uint32_t n) { return veltra_remote_control_info_clear(0x0F01, o, n); },
            0xDF, "1d 01 00000000000000000000000000000000"}),
    CaseName());

class TimerRejects : public testing::TestWithParam<RejectRow> {};
TEST_P(TimerRejects, BeforeTheSequenceStep) {
    expect_rejected(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimerRejects,
    testing::Values(RejectRow{"sync_null_out",
                              [](uint8_t *, uint32_t n) {
                                  // The row's own buffer is ignored and null goes in its place,
                                  // while n stays as the harness gave it, so the pointer is what
                                  // the row tests.
                                  return veltra_timer_sync_local_date(1, 2, 3, 4, 5, 6, nullptr, n);
                              },
                              kNull},
                    RejectRow{"timer_set_null_info",
                              [](uint8_t *o, uint32_t n) {
                                  // The output buffer is the harness's own here, which leaves the
                                  // null info record as the cause of the rejection.
                                  return veltra_device_timer_set(1, nullptr, o, n);
                              },
                              kNull},
                    RejectRow{"timer_set_null_out",
                              [](uint8_t *, uint32_t n) {
                                  return veltra_device_timer_set(1, kTimerInfo, nullptr, n);
                              },
                              kNull},
                    RejectRow{"timer_query_null_info",
                              [](uint8_t *o, uint32_t n) {
                                  return veltra_device_timer_query(1, nullptr, o, n);
                              },
                              kNull},
                    RejectRow{"remote_clear_null_out",
                              [](uint8_t *, uint32_t n) {
                                  return veltra_remote_control_info_clear(1, nullptr, n);
                              },
                              kNull}),
    CaseName());

class TimerBuilders : public testing::TestWithParam<BuilderRow> {};
TEST_P(TimerBuilders, WriteTheirBytesOnly) {
    expect_builder(GetParam());
}

// The builders are called directly, so no padding is expected. The number is the count of bytes in
// the hex text: 2 leading bytes plus 7, 10, 2 or 0 of data give 9, 12, 4 and 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, TimerBuilders,
    testing::Values(
        BuilderRow{"sync_time_info",
                   [](uint8_t *p) {
                       // At this level the caller supplies the zero in the middle, whereas
                       // veltra_timer_sync_local_date takes six values and its frame shows the
                       // zero added.
                       static constexpr uint8_t time_info[7] = {1, 2, 3, 0, 4, 5, 6};
                       return package_sync_time_info(0x33, time_info, p);
                   },
                   9, "89 33 01020300040506"},
        BuilderRow{"timer_set", [](uint8_t *p) { return package_timer_set(0x05, kTimerInfo, p); },
                   12, "b9 05 0180ff007f10203040a5"},
        BuilderRow{"timer_get", [](uint8_t *p) { return package_timer_get(0x42, kQueryInfo, p); },
                   4, "3a 42 0700"},
        BuilderRow{"clean_rm_list", [](uint8_t *p) { return package_clean_rm_list(0x10, p); }, 2,
                   "1d 10"}),
    CaseName());

} // namespace
