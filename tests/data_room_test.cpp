// Caller data is sent whole and counted truly: at its room a command frames
// every byte and a length that tells the truth; one byte more is refused
// before the sequence step, whatever the payload length.
#include "support/command_rows.hpp"

#include <gtest/gtest.h>

#include <numeric>

using namespace veltra::test;

namespace {

using DataCall = int (*)(const uint8_t *data, int data_len, uint8_t *out, uint32_t out_len);

enum class Count {
    Nibble,   // high nibble of byte 0: every byte after it
    CountByte // a count byte at count_at: the bytes after it
};

struct RoomRow {
    const char *name;
    DataCall call;
    int room;
    int payload_len; // the frame is this plus the header
    int data_at;     // payload offset of the first data byte
    Count count = Count::Nibble;
    int count_at = 0;
    int trailing = 0; // counted bytes after the data
};

const uint16_t kOneAddr[1] = {0x0123};

std::vector<uint8_t> data_of(int len) {
    std::vector<uint8_t> data(static_cast<std::size_t>(len) + 1);
    std::iota(data.begin(), data.end(), uint8_t{0xA0});
    return data;
}

class DataRoom : public testing::TestWithParam<RoomRow> {};

TEST_P(DataRoom, RoomIsSentWholeAndOneMoreIsRefused) {
    const RoomRow &row = GetParam();
    veltra_variable_init(kTestKey.data(), 0);
    const std::vector<uint8_t> data = data_of(row.room);

    const Built b =
        build([&](uint8_t *out, uint32_t n) { return row.call(data.data(), row.room, out, n); });
    ASSERT_EQ(b.result, row.payload_len + 4) << b.log;
    const Bytes payload = b.payload();
    EXPECT_EQ(to_hex(payload.data() + row.data_at, static_cast<std::size_t>(row.room)),
              to_hex(data.data(), static_cast<std::size_t>(row.room)));
    const int after_count = row.data_at + row.room + row.trailing - row.count_at - 1;
    if (row.count == Count::Nibble) {
        EXPECT_EQ(payload[0] >> 4, after_count);
    } else {
        EXPECT_EQ(payload[static_cast<std::size_t>(row.count_at)], after_count);
    }

    expect_rejected({row.name,
                     [](uint8_t *out, uint32_t n) {
                         const RoomRow &r = DataRoom::GetParam();
                         const std::vector<uint8_t> more = data_of(r.room);
                         return r.call(more.data(), r.room + 1, out, n);
                     },
                     "input data len is invalid!"});
}

#define DATA_CALL(expr)                                                                            \
    [](const uint8_t *data, int len, uint8_t *out, uint32_t out_len) { return expr; }

INSTANTIATE_TEST_SUITE_P(
    Rooms, DataRoom,
    testing::Values(
        RoomRow{"device_control_short",
                DATA_CALL(veltra_device_control(0x0123, data, len, out, out_len, 0)), 10, 12, 2},
        // 16 bytes would fit the long payload, but the nibble counts to 15.
        RoomRow{"device_control_long",
                DATA_CALL(veltra_device_control(0x0123, data, len, out, out_len, 1)), 14, 18, 2},
        RoomRow{"group_control_short",
                DATA_CALL(veltra_group_control(5, 0x0102, data, len, out, out_len, 0)), 8, 12, 4},
        RoomRow{"group_control_long",
                DATA_CALL(veltra_group_control(5, 0x0102, data, len, out, out_len, 1)), 12, 18, 4},
        RoomRow{"device_color_mode",
                DATA_CALL(veltra_device_color_mode(0x0305, 2, data, static_cast<uint8_t>(len), out,
                                                   out_len)),
                13, 18, 3},
        RoomRow{
            "group_color_mode",
            DATA_CALL(veltra_group_color_mode(9, 2, data, static_cast<uint8_t>(len), out, out_len)),
            13, 18, 3},
        RoomRow{"scene_bind_device_short",
                DATA_CALL(veltra_scene_bind_device(0x010203, 0x0405, data, len, out, out_len, 0)),
                6, 12, 6},
        RoomRow{"scene_bind_device_long",
                DATA_CALL(veltra_scene_bind_device(0x010203, 0x0405, data, len, out, out_len, 1)),
                10, 18, 6},
        RoomRow{"group_music", DATA_CALL(veltra_group_music(7, 1, data, len, out, out_len)), 10, 12,
                2},
        // Data and addresses share 11 bytes; one address leaves 10.
        RoomRow{"bath_control_one_address",
                DATA_CALL(veltra_bath_control(kOneAddr, 1, data, len, out, out_len)), 10, 12, 1,
                Count::Nibble, 0, 1},
        RoomRow{"scene_bind_group_v2",
                DATA_CALL(veltra_scene_bind_group_v2(0x010203, 5, 0x0010, data, len, out, out_len)),
                7, 18, 11, Count::CountByte, 5},
        RoomRow{"device_control_v2",
                DATA_CALL(veltra_device_control_v2(0x0107, data, len, out, out_len)), 14, 18, 4,
                Count::CountByte, 2},
        RoomRow{"group_control_v2",
                DATA_CALL(veltra_group_control_v2(2, 0x1234, data, len, out, out_len)), 12, 18, 6,
                Count::CountByte, 2}),
    CaseName());

} // namespace
