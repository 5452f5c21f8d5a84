// What the command envelope promises for every one of the 66 command
// functions, checked through one table of callables.
#include "support/frames.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using veltra::test::build;
using veltra::test::Built;
using veltra::test::Bytes;
using veltra::test::to_hex;

namespace {

using Call = std::function<int(uint8_t *, uint32_t)>;

struct Row {
    std::string name;
    int length;
    Call call;
    const uint8_t *payload_key = global_keys; // what scrambles the payload
};

const uint8_t kBlock[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
const uint16_t kAddrs[3] = {0x0110, 0x0111, 0x0119};
const uint8_t kDeviceKey[4] = {0xDE, 0xAD, 0xBE, 0xEF};

#define ROW(len, expr)                                                                             \
    Row {                                                                                          \
#expr, len, [](uint8_t * out, uint32_t out_len) { return expr; }                           \
    }

const std::vector<Row> &commands() {
    static const std::vector<Row> rows = {
        // Provisioning and addressing.
        Row{"veltra_discover_device", 16,
            [](uint8_t *out, uint32_t out_len) { return veltra_discover_device(out, out_len); },
            white_key},
        Row{"veltra_device_config", 22,
            [](uint8_t *out, uint32_t out_len) {
                return veltra_device_config(kBlock, 0x0123, 3, kDeviceKey, out, out_len);
            },
            kDeviceKey},
        ROW(16, veltra_device_modify_addr(kBlock, 0x0234, out, out_len)),
        ROW(16, veltra_device_modify_roomId(0x0512, 7, out, out_len)),
        // Device and group control.
        ROW(22, veltra_device_control(0x0123, kBlock, 3, out, out_len, 1)),
        ROW(16, veltra_group_control(5, 0x0102, kBlock, 2, out, out_len, 0)),
        ROW(16, veltra_bath_control(kAddrs, 2, kBlock, 2, out, out_len)),
        ROW(16, veltra_group_music(4, 1, kBlock, 3, out, out_len)),
        ROW(22, veltra_device_color_mode(0x0321, 2, kBlock, 4, out, out_len)),
        ROW(22, veltra_group_color_mode(6, 2, kBlock, 4, out, out_len)),
        ROW(22, veltra_device_delay_mode(0x0321, kBlock, out, out_len)),
        ROW(22, veltra_group_delay_mode(6, kBlock, out, out_len)),
        // Timers, clock, remote.
        ROW(22, veltra_timer_sync_local_date(1, 2, 3, 4, 5, 6, out, out_len)),
        ROW(22, veltra_device_timer_set(0x0305, kBlock, out, out_len)),
        ROW(22, veltra_device_timer_query(0x0305, kBlock, out, out_len)),
        ROW(22, veltra_remote_control_info_clear(0x0010, out, out_len)),
        // Scenes and panels.
        ROW(16, veltra_scene_control(0x123456, out, out_len, 0)),
        ROW(22, veltra_scene_exception_device(0x010203, 0x0405, out, out_len, 1)),
        ROW(16, veltra_scene_remove_device(0x010203, 0x0405, out, out_len, 0)),
        ROW(22, veltra_scene_bind_device(0x010203, 0x0405, kBlock, 5, out, out_len, 1)),
        ROW(16, veltra_scene_bind_panel(0x010203, 0x0405, 0x21, out, out_len, 0)),
        ROW(16, veltra_scene_unbind_panel(0x00A5B6, 0x0405, 0x21, out, out_len, 0)),
        ROW(22, veltra_scene_bind_super_panel(0x010203, 0x0405, 0x21, out, out_len, 1)),
        // Group membership and status.
        ROW(22, veltra_query_all_device_status_v2(kAddrs, 3, 9, out, out_len)),
        ROW(22, veltra_add_device_to_group_v2(7, kAddrs, 3, out, out_len)),
        ROW(22, veltra_add_device_to_temp_group_v2(kAddrs, 3, out, out_len)),
        ROW(22, veltra_remove_group_v2(9, 0x0A42, out, out_len)),
        // Second generation.
        ROW(22, veltra_device_alexa_state_query_v2(0x0305, out, out_len)),
        ROW(22, veltra_device_alexa_state_set_v2(0x0012, 1, out, out_len)),
        ROW(22, veltra_scene_bind_group_v2(0x010203, 5, 0x0010, kBlock, 2, out, out_len)),
        ROW(22, veltra_device_control_v2(0x0107, kBlock, 3, out, out_len)),
        ROW(22, veltra_group_control_v2(2, 0x1234, kBlock, 1, out, out_len)),
        ROW(22, veltra_device_bind_virdev_v2(0x0107, 15, 0x0203, 4, out, out_len)),
        ROW(22, veltra_device_unbind_virdev_v2(0x0107, 0x0203, out, out_len)),
        ROW(22, veltra_device_recover_time_v2(0x0107, 300, out, out_len)),
        ROW(22, veltra_device_backlight_control_v2(0x0107, 80, out, out_len)),
        // Radar sensors: the main commands.
        ROW(22, veltra_radar_params_set(0, 0x0312, kBlock, out, out_len)),
        ROW(22, veltra_radar_scene_bind(1, 0x0021, kBlock, out, out_len)),
        ROW(22, veltra_radar_timer_set(0, 0x0312, kBlock, out, out_len)),
        ROW(22, veltra_radar_scene_timer_set(0, 0x0312, kBlock, out, out_len)),
        ROW(22, veltra_radar_forward(0, 0x0312, 9, out, out_len)),
        ROW(22, veltra_radar_self_learn(0, 0x0312, kBlock, out, out_len)),
        ROW(22, veltra_radar_clear_self_learn(0, 0x0A05, out, out_len)),
        ROW(22, veltra_radar_reset_key(1, 0x0021, 3, out, out_len)),
        ROW(22, veltra_radar_car_park_set(0, 0x0312, kBlock, out, out_len)),
        ROW(22, veltra_radar_timer_query(0x0207, out, out_len)),
        ROW(22, veltra_radar_scene_timer_query(0x0207, out, out_len)),
        ROW(22, veltra_radar_group(kBlock, out, out_len)),
        // Radar sensors: the device and group wrappers.
        ROW(22, veltra_radar_dev_params_set(0x0312, kBlock, out, out_len)),
        ROW(22, veltra_radar_group_params_set(0x21, kBlock, out, out_len)),
        ROW(22, veltra_radar_dev_scene_bind(0x0312, kBlock, out, out_len)),
        ROW(22, veltra_radar_group_scene_bind(0x21, kBlock, out, out_len)),
        ROW(22, veltra_radar_dev_timer_set(0x0312, kBlock, out, out_len)),
        ROW(22, veltra_radar_group_timer_set(0x21, kBlock, out, out_len)),
        ROW(22, veltra_radar_dev_scene_timer_set(0x0312, kBlock, out, out_len)),
        ROW(22, veltra_radar_group_scene_timer_set(0x21, kBlock, out, out_len)),
        ROW(22, veltra_radar_dev_forward(0x0312, 9, out, out_len)),
        ROW(22, veltra_radar_group_forward(0x21, 9, out, out_len)),
        ROW(22, veltra_radar_dev_self_learn(0x0312, kBlock, out, out_len)),
        ROW(22, veltra_radar_group_self_learn(0x21, kBlock, out, out_len)),
        ROW(22, veltra_radar_dev_clear_self_learn(0x0A05, out, out_len)),
        ROW(22, veltra_radar_group_clear_self_learn(0x21, out, out_len)),
        ROW(22, veltra_radar_dev_reset_key(0x0312, 3, out, out_len)),
        ROW(22, veltra_radar_group_reset_key(0x21, 3, out, out_len)),
        ROW(22, veltra_radar_dev_car_park_set(0x0312, kBlock, out, out_len)),
        ROW(22, veltra_radar_group_car_park_set(0x21, kBlock, out, out_len)),
    };
    return rows;
}

#undef ROW

uint8_t seq_of_next_command() {
    return veltra::test::next_seq();
}

uint8_t step(uint8_t seq) {
    return static_cast<uint8_t>(seq == 255 ? 1 : seq + 1);
}

class EveryCommand : public testing::Test {
  protected:
    void SetUp() override {
        const uint8_t key[4] = {0x10, 0x20, 0x30, 0x40};
        veltra_variable_init(key, 0);
    }
};

} // namespace

TEST_F(EveryCommand, TableHoldsAllSixtySix) {
    EXPECT_EQ(commands().size(), 66u);
}

TEST_F(EveryCommand, NullOutGivesParamsErrorAndKeepsTheSequence) {
    for (const Row &row : commands()) {
        const uint8_t expected = seq_of_next_command();
        int result = 0;
        const std::string log =
            veltra::test::capture_stdout([&] { result = row.call(nullptr, 64); });
        EXPECT_EQ(result, -2001) << row.name;
        EXPECT_EQ(log, "input params is null!") << row.name;
        const Built after = build(
            [](uint8_t *out, uint32_t n) { return veltra_device_modify_roomId(0, 0, out, n); });
        EXPECT_EQ(after.seq(), expected) << row.name;
    }
}

TEST_F(EveryCommand, OneByteShortGivesOutLenErrorAndSpendsANumber) {
    for (const Row &row : commands()) {
        const uint8_t expected = seq_of_next_command();
        uint8_t out[32];
        std::fill(std::begin(out), std::end(out), 0xEE);
        int result = 0;
        const std::string log = veltra::test::capture_stdout(
            [&] { result = row.call(out, static_cast<uint32_t>(row.length - 1)); });
        EXPECT_EQ(result, -2002) << row.name;
        EXPECT_TRUE(log.ends_with("output len is too short!")) << row.name << ": " << log;
        for (uint8_t b : out)
            ASSERT_EQ(b, 0xEE) << row.name;
        const Built after =
            build([](uint8_t *o, uint32_t n) { return veltra_device_modify_roomId(0, 0, o, n); });
        EXPECT_EQ(after.seq(), step(expected)) << row.name;
    }
}

TEST_F(EveryCommand, ScrambledFrameDescramblesToThePlainOne) {
    std::mt19937 rng(99);
    for (const Row &row : commands()) {
        uint8_t key[4];
        for (auto &k : key)
            k = static_cast<uint8_t>(rng());
        veltra_variable_init(key, 0);
        std::srand(5); // the temporary group draws its random word per call
        const Built plain = build(row.call);
        veltra_variable_init(key, 1);
        std::srand(5);
        const Built scrambled = build(row.call);
        ASSERT_EQ(plain.result, row.length) << row.name;
        ASSERT_EQ(scrambled.result, row.length) << row.name;

        Bytes frame = scrambled.frame;
        const uint8_t *payload_key = row.payload_key == global_keys ? key : row.payload_key;
        package_ble_decode_body(frame.data(), static_cast<uint32_t>(frame.size()), payload_key);
        EXPECT_EQ(frame[3], hx_ble_veltra_checksum(frame.data(), static_cast<int>(frame.size())))
            << row.name;
        EXPECT_EQ(frame[0], plain.frame[0]) << row.name;
        EXPECT_EQ(frame[1], step(plain.seq())) << row.name;
        EXPECT_EQ(frame[2], plain.frame[2]) << row.name;
        EXPECT_EQ(to_hex(Bytes(frame.begin() + 4, frame.end())), to_hex(plain.payload()))
            << row.name;
        // The log lines show the frame before scrambling.
        EXPECT_NE(scrambled.log.find("package payload: "), std::string::npos) << row.name;
    }
}
