// Every command the tool lists encodes to the bytes of the library call with
// the same values, and the output formats carry exactly those bytes.
#include "support/hex.hpp"
#include "support/names.hpp"
#include "support/run_tool.hpp"
#include "support/test_key.hpp"

#include <command_catalogue.hpp>
#include <veltra/hxjson.h>

#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace veltra::tool_test;
using veltra::test::Bytes;
using veltra::test::hex;
using veltra::test::to_hex;

namespace {

using veltra::test::kTestKey;
// Gives the tool the key through its environment, while library_lines() gives kTestKey to the
// library directly. The comparisons hold only as long as both stand for the same key.
const std::string kKeyEnv = veltra::test::kTestKeyEnv;

using Call = int (*)(std::uint8_t *out, std::uint32_t out_len);

// One command stated twice, as options for the tool and as a direct library call. The two sides
// are written by hand, so a value changed in one has to be changed in the other.
struct Row {
    const char *label; // the command name, or name/variant
    std::vector<std::string> args;
    Call call;
};

// GoogleTest picks this overload by argument-dependent lookup, so failures name the row by its
// label.
void PrintTo(const Row &row, std::ostream *os) {
    *os << row.label;
}

// Cuts a variant off its label: "device_control/no data" gives "device_control". Without a slash
// find returns npos, and substr keeps the whole label.
std::string command_of(const Row &row) {
    const std::string label = row.label;
    return label.substr(0, label.find('/'));
}

// The three carriers of a body frame, one hex line each, in the default mode.
std::string lines_of(const std::uint8_t *body, int len, std::uint8_t mode) {
    // The packet functions are given no buffer size, so these arrays must be large enough for
    // whatever any mode yields. In radio mode a 16-byte frame fills them exactly, with 32 and 24
    // bytes.
    std::uint8_t linux_packet[32] = {};
    std::uint8_t android_packet[24] = {};
    const auto blen = static_cast<std::uint8_t>(len);
    const int nl = veltra_linux_drv_pkt(body, blen, linux_packet, mode);
    const int na = veltra_android_drv_pkt(body, blen, android_packet, mode);
    // Body, Linux, Android is the order in which the tool prints its hex lines; the tests compare
    // the whole text, so it must not change here alone.
    return to_hex(body, static_cast<std::size_t>(len)) + "\n" +
           to_hex(linux_packet, static_cast<std::size_t>(nl)) + "\n" +
           to_hex(android_packet, static_cast<std::size_t>(na)) + "\n";
}

// What the library gives for the call in a fresh process, scrambling on.
std::string library_lines(Call call, int mode = -1, bool scramble = true) {
    // The key and the scrambling switch are set for the library as a whole, not passed to each
    // call. Setting them in a child keeps one row's setup from reaching the next, and the tool too
    // starts anew for each run.
    return in_child([call, mode, scramble] {
        veltra_variable_init(kTestKey.data(), scramble ? 1 : 0);
        std::uint8_t out[32] = {};
        const int n = call(out, sizeof out);
        // An error code becomes a line that cannot equal hex output, so the comparison fails and
        // shows the number.
        if (n < 0) return "library result " + std::to_string(n) + "\n";
        // Mode 0 is a real mode, radio, so -1 stands for "not given". The default then depends on
        // the frame: 16 bytes go out as radio, other lengths as a55a. The rows run the tool
        // without --mode, so its own default has to agree with this line.
        const int chosen = mode >= 0 ? mode : n == 16 ? VELTRA_PKT_RADIO : VELTRA_PKT_A55A;
        return lines_of(out, n, static_cast<std::uint8_t>(chosen));
    });
}

// The rows spell these six bytes with dashes, with colons and with no separator, and all must
// reach the library alike.
constexpr std::uint8_t kDid[6] = {1, 2, 3, 4, 5, 6};
// Each value equals its index, so kSixteen + 1 with length 5 is 01 02 03 04 05, the text the
// group_music row passes.
constexpr std::uint8_t kSixteen[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Must match kBlockHex byte for byte: the library calls read this array and the tool gets the hex
// text.
constexpr std::uint8_t kBlock[14] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,
                                     0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD};
const std::string kBlockHex = "a0a1a2a3a4a5a6a7a8a9aaabacad";
// Gives the first n bytes as 2 * n digits: block_hex(3) is a0a1a2. There are 14 bytes to take
// from; a larger n would not fail but just return the 14.
std::string block_hex(std::size_t n) {
    return kBlockHex.substr(0, 2 * n);
}

// Built once and shared, so the parameterised test and the coverage check in the List test read
// the same rows. Each command the tool lists needs at least one row here, or that check fails;
// further rows for a command carry a suffix after a slash.
const std::vector<Row> &rows() {
    // Spellings vary between rows: scene 0x010203 also appears as 66051, which is 1 * 65536 + 2 *
    // 256 + 3. An option left out has its counterpart in the call, such as the null dev_key of the
    // second device_config row or a last argument of 0 where --long-payload is missing.
    static const std::vector<Row> table = {
        {"discover_device", {}, [](auto o, auto n) { return veltra_discover_device(o, n); }},
        {"device_config",
         {"--did", "01-02-03-04-05-06", "--addr", "0x0123", "--cnt", "2", "--dev-key", "a1b2c3d4"},
         [](auto o, auto n) {
             // Arrays a call needs are declared inside its lambda or at namespace scope. A lambda
             // that captured something would no longer convert to the plain function pointer in
             // Row.
             constexpr std::uint8_t dev_key[4] = {0xA1, 0xB2, 0xC3, 0xD4};
             return veltra_device_config(kDid, 0x0123, 2, dev_key, o, n);
         }},
        {"device_config/without dev_key",
         {"--did", "010203040506", "--addr", "5", "--cnt", "1"},
         [](auto o, auto n) { return veltra_device_config(kDid, 5, 1, nullptr, o, n); }},
        {"device_modify_addr",
         {"--did", "01:02:03:04:05:06", "--addr", "300"},
         [](auto o, auto n) { return veltra_device_modify_addr(kDid, 300, o, n); }},
        {"device_modify_roomId",
         {"--addr", "0x0a05", "--room-id", "7"},
         [](auto o, auto n) { return veltra_device_modify_roomId(0x0A05, 7, o, n); }},
        {"device_control",
         {"--addr", "0x0123", "--data", "01 02"},
         [](auto o, auto n) {
             constexpr std::uint8_t data[2] = {1, 2};
             // The final 0 is the long payload flag. This row does not give the option, so the row
             // also pins the tool's default to 0.
             return veltra_device_control(0x0123, data, 2, o, n, 0);
         }},
        {"device_control/long, 14 data bytes",
         {"--addr", "0x0fff", "--data", "000102030405060708090a0b0c0d", "--long-payload", "1"},
         [](auto o, auto n) { return veltra_device_control(0x0FFF, kSixteen, 14, o, n, 1); }},
        {"device_control/no data",
         {"--addr", "4095"},
         [](auto o, auto n) { return veltra_device_control(0x0FFF, kSixteen, 0, o, n, 0); }},
        {"group_control",
         {"--group-id", "5", "--dev-type", "0x0102", "--data", "aabb", "--long-payload", "1"},
         [](auto o, auto n) {
             constexpr std::uint8_t data[2] = {0xAA, 0xBB};
             // Here the flag is 1, to match the --long-payload 1 among the options.
             return veltra_group_control(5, 0x0102, data, 2, o, n, 1);
         }},
        {"bath_control",
         {"--addrs", "0x0211,0x0322", "--data", "aa bb"},
         [](auto o, auto n) {
             constexpr std::uint16_t addrs[2] = {0x0211, 0x0322};
             constexpr std::uint8_t data[2] = {0xAA, 0xBB};
             // The library wants both counts spelled out, two addresses and two data bytes; the
             // tool has to derive them from the comma-separated list and from the hex text.
             return veltra_bath_control(addrs, 2, data, 2, o, n);
         }},
        {"group_music",
         {"--group-id", "9", "--header-flag", "0", "--data", "0102030405"},
         [](auto o, auto n) { return veltra_group_music(9, 0, kSixteen + 1, 5, o, n); }},
        {"device_color_mode",
         {"--addr", "0x0101", "--color-mode", "3", "--data", "a0a1a2"},
         [](auto o, auto n) { return veltra_device_color_mode(0x0101, 3, kBlock, 3, o, n); }},
        {"group_color_mode",
         {"--group-id", "4", "--color-mode", "1", "--data", "a0"},
         [](auto o, auto n) { return veltra_group_color_mode(4, 1, kBlock, 1, o, n); }},
        {"device_delay_mode",
         {"--addr", "0x0042", "--delay-info", block_hex(8)},
         [](auto o, auto n) { return veltra_device_delay_mode(0x0042, kBlock, o, n); }},
        {"group_delay_mode",
         {"--group-id", "2", "--delay-info", block_hex(8)},
         [](auto o, auto n) { return veltra_group_delay_mode(2, kBlock, o, n); }},
        {"timer_sync_local_date",
         {"--dt1", "24", "--dt2", "5", "--dt3", "17", "--dt4", "13", "--dt5", "45", "--dt6", "0"},
         [](auto o, auto n) { return veltra_timer_sync_local_date(24, 5, 17, 13, 45, 0, o, n); }},
        {"device_timer_set",
         {"--addr", "0x0305", "--timer-info", block_hex(10)},
         [](auto o, auto n) { return veltra_device_timer_set(0x0305, kBlock, o, n); }},
        {"device_timer_query",
         {"--addr", "0x0305", "--query-info", "a0a1"},
         [](auto o, auto n) { return veltra_device_timer_query(0x0305, kBlock, o, n); }},
        {"remote_control_info_clear",
         {"--addr", "0x0010"},
         [](auto o, auto n) { return veltra_remote_control_info_clear(0x0010, o, n); }},
        {"scene_control",
         {"--scene-id", "0x123456"},
         [](auto o, auto n) { return veltra_scene_control(0x123456, o, n, 0); }},
        {"scene_exception_device",
         {"--scene-id", "0x010203", "--addr", "0x0405", "--long-payload", "1"},
         [](auto o, auto n) { return veltra_scene_exception_device(0x010203, 0x0405, o, n, 1); }},
        {"scene_remove_device",
         {"--scene-id", "66051", "--addr", "0x0405"},
         [](auto o, auto n) { return veltra_scene_remove_device(66051, 0x0405, o, n, 0); }},
        {"scene_bind_device",
         {"--scene-id", "0x010203", "--addr", "0x0405", "--data", "a0a1a2"},
         [](auto o, auto n) {
             // Only the first three of the block's 14 bytes are passed, the same as a0a1a2 in the
             // options.
             return veltra_scene_bind_device(0x010203, 0x0405, kBlock, 3, o, n, 0);
         }},
        {"scene_bind_panel",
         {"--scene-id", "0x010203", "--addr", "0x0405", "--panel-byte", "0x21"},
         [](auto o, auto n) { return veltra_scene_bind_panel(0x010203, 0x0405, 0x21, o, n, 0); }},
        {"scene_unbind_panel",
         {"--scene-id", "0x00A5B6", "--addr", "0x0405", "--panel-byte", "0x21", "--long-payload",
          "1"},
         [](auto o, auto n) { return veltra_scene_unbind_panel(0x00A5B6, 0x0405, 0x21, o, n, 1); }},
        {"scene_bind_super_panel",
         {"--scene-id", "0x010203", "--addr", "0x0405", "--panel-byte", "0x21"},
         [](auto o, auto n) {
             return veltra_scene_bind_super_panel(0x010203, 0x0405, 0x21, o, n, 0);
         }},
        {"query_all_device_status_v2",
         {"--addrs", "0x0110,0x0111,0x0119", "--query-code", "1"},
         [](auto o, auto n) {
             constexpr std::uint16_t addrs[3] = {0x0110, 0x0111, 0x0119};
             // The row after this one leaves --addrs out, for which the tool must pass a null list
             // and a count of 0.
             return veltra_query_all_device_status_v2(addrs, 3, 1, o, n);
         }},
        {"query_all_device_status_v2/all devices",
         {"--query-code", "2"},
         [](auto o, auto n) { return veltra_query_all_device_status_v2(nullptr, 0, 2, o, n); }},
        {"add_device_to_group_v2",
         {"--group-id", "7", "--addrs", "0x0010,0x0011,0x0019"},
         [](auto o, auto n) {
             constexpr std::uint16_t addrs[3] = {0x0010, 0x0011, 0x0019};
             return veltra_add_device_to_group_v2(7, addrs, 3, o, n);
         }},
        {"add_device_to_temp_group_v2",
         {"--addrs", "0x0123"},
         [](auto o, auto n) {
             // A list of one has no comma in the option but must still arrive as an array with
             // count 1.
             constexpr std::uint16_t addrs[1] = {0x0123};
             return veltra_add_device_to_temp_group_v2(addrs, 1, o, n);
         }},
        {"remove_group_v2",
         {"--group-id", "9", "--addr", "0x0A42"},
         [](auto o, auto n) { return veltra_remove_group_v2(9, 0x0A42, o, n); }},
        {"device_alexa_state_query_v2",
         {"--addr", "0x0305"},
         [](auto o, auto n) { return veltra_device_alexa_state_query_v2(0x0305, o, n); }},
        {"device_alexa_state_set_v2",
         {"--addr", "0x0012", "--alexa-state", "1"},
         [](auto o, auto n) { return veltra_device_alexa_state_set_v2(0x0012, 1, o, n); }},
        {"scene_bind_group_v2",
         {"--scene-id", "0x010203", "--group-id", "5", "--dev-type", "0x0010", "--data",
          block_hex(7)},
         [](auto o, auto n) {
             // The length 7 has to match block_hex(7) above; the two are not tied together by the
             // code.
             return veltra_scene_bind_group_v2(0x010203, 5, 0x0010, kBlock, 7, o, n);
         }},
        {"device_control_v2",
         {"--addr", "0x0107", "--data", "a0a1a2"},
         [](auto o, auto n) { return veltra_device_control_v2(0x0107, kBlock, 3, o, n); }},
        {"group_control_v2",
         {"--group-id", "2", "--dev-type", "0x1234", "--data", block_hex(12)},
         [](auto o, auto n) { return veltra_group_control_v2(2, 0x1234, kBlock, 12, o, n); }},
        {"device_bind_virdev_v2",
         {"--addr", "0x0107", "--mask-bit", "15", "--virdev-id", "0x0203", "--virdev-param", "4"},
         [](auto o, auto n) { return veltra_device_bind_virdev_v2(0x0107, 15, 0x0203, 4, o, n); }},
        {"device_unbind_virdev_v2",
         {"--addr", "0x0107", "--virdev-id", "0x0203"},
         [](auto o, auto n) { return veltra_device_unbind_virdev_v2(0x0107, 0x0203, o, n); }},
        {"device_recover_time_v2",
         {"--addr", "0x0107", "--recovery-time", "300"},
         [](auto o, auto n) { return veltra_device_recover_time_v2(0x0107, 300, o, n); }},
        {"device_backlight_control_v2",
         {"--addr", "0x0107", "--brightness", "200"},
         [](auto o, auto n) { return veltra_device_backlight_control_v2(0x0107, 200, o, n); }},
        {"radar_params_set",
         {"--target-mode", "0", "--target", "0x0312", "--radar-params", block_hex(8)},
         [](auto o, auto n) { return veltra_radar_params_set(0, 0x0312, kBlock, o, n); }},
        {"radar_scene_bind",
         {"--target-mode", "1", "--target", "0x21", "--scene-params", block_hex(11)},
         [](auto o, auto n) { return veltra_radar_scene_bind(1, 0x21, kBlock, o, n); }},
        {"radar_timer_set",
         {"--target-mode", "0", "--target", "0x0312", "--radar-timer", block_hex(10)},
         [](auto o, auto n) { return veltra_radar_timer_set(0, 0x0312, kBlock, o, n); }},
        {"radar_scene_timer_set",
         {"--target-mode", "0", "--target", "0x0312", "--scene-timer", block_hex(9)},
         [](auto o, auto n) { return veltra_radar_scene_timer_set(0, 0x0312, kBlock, o, n); }},
        {"radar_forward",
         {"--target-mode", "0", "--target", "0x0312", "--radar-value", "5"},
         [](auto o, auto n) { return veltra_radar_forward(0, 0x0312, 5, o, n); }},
        {"radar_self_learn",
         {"--target-mode", "1", "--target", "3", "--learn-params", block_hex(6)},
         [](auto o, auto n) { return veltra_radar_self_learn(1, 3, kBlock, o, n); }},
        {"radar_clear_self_learn",
         {"--target-mode", "7", "--target", "0x0A05"},
         [](auto o, auto n) { return veltra_radar_clear_self_learn(7, 0x0A05, o, n); }},
        {"radar_reset_key",
         {"--target-mode", "1", "--target", "3", "--radar-value", "9"},
         [](auto o, auto n) { return veltra_radar_reset_key(1, 3, 9, o, n); }},
        {"radar_car_park_set",
         {"--target-mode", "0", "--target", "0x0312", "--park-params", block_hex(14)},
         [](auto o, auto n) { return veltra_radar_car_park_set(0, 0x0312, kBlock, o, n); }},
        {"radar_timer_query",
         {"--addr", "0x0207"},
         [](auto o, auto n) { return veltra_radar_timer_query(0x0207, o, n); }},
        {"radar_scene_timer_query",
         {"--addr", "0x0207"},
         [](auto o, auto n) { return veltra_radar_scene_timer_query(0x0207, o, n); }},
        {"radar_group",
         {"--group-params", block_hex(5)},
         [](auto o, auto n) { return veltra_radar_group(kBlock, o, n); }},
        {"radar_dev_params_set",
         {"--addr", "0x0312", "--radar-params", block_hex(8)},
         [](auto o, auto n) { return veltra_radar_dev_params_set(0x0312, kBlock, o, n); }},
        {"radar_group_params_set",
         {"--group-id", "0x21", "--radar-params", block_hex(8)},
         [](auto o, auto n) { return veltra_radar_group_params_set(0x21, kBlock, o, n); }},
        {"radar_dev_scene_bind",
         {"--addr", "0x0312", "--scene-params", block_hex(11)},
         [](auto o, auto n) { return veltra_radar_dev_scene_bind(0x0312, kBlock, o, n); }},
        {"radar_group_scene_bind",
         {"--group-id", "0x21", "--scene-params", block_hex(11)},
         [](auto o, auto n) { return veltra_radar_group_scene_bind(0x21, kBlock, o, n); }},
        {"radar_dev_timer_set",
         {"--addr", "0x0312", "--radar-timer", block_hex(10)},
         [](auto o, auto n) { return veltra_radar_dev_timer_set(0x0312, kBlock, o, n); }},
        {"radar_group_timer_set",
         {"--group-id", "0x21", "--radar-timer", block_hex(10)},
         [](auto o, auto n) { return veltra_radar_group_timer_set(0x21, kBlock, o, n); }},
        {"radar_dev_scene_timer_set",
         {"--addr", "0x0312", "--scene-timer", block_hex(9)},
         [](auto o, auto n) { return veltra_radar_dev_scene_timer_set(0x0312, kBlock, o, n); }},
        {"radar_group_scene_timer_set",
         {"--group-id", "0x21", "--scene-timer", block_hex(9)},
         [](auto o, auto n) { return veltra_radar_group_scene_timer_set(0x21, kBlock, o, n); }},
        {"radar_dev_forward",
         {"--addr", "0x0312", "--radar-value", "5"},
         [](auto o, auto n) { return veltra_radar_dev_forward(0x0312, 5, o, n); }},
        {"radar_group_forward",
         {"--group-id", "0x21", "--radar-value", "5"},
         [](auto o, auto n) { return veltra_radar_group_forward(0x21, 5, o, n); }},
        {"radar_dev_self_learn",
         {"--addr", "0x0312", "--learn-params", block_hex(6)},
         [](auto o, auto n) { return veltra_radar_dev_self_learn(0x0312, kBlock, o, n); }},
        {"radar_group_self_learn",
         {"--group-id", "0x21", "--learn-params", block_hex(6)},
         [](auto o, auto n) { return veltra_radar_group_self_learn(0x21, kBlock, o, n); }},
        {"radar_dev_clear_self_learn",
         {"--addr", "0x0A05"},
         [](auto o, auto n) { return veltra_radar_dev_clear_self_learn(0x0A05, o, n); }},
        {"radar_group_clear_self_learn",
         {"--group-id", "0x21"},
         [](auto o, auto n) { return veltra_radar_group_clear_self_learn(0x21, o, n); }},
        {"radar_dev_reset_key",
         {"--addr", "0x0312", "--radar-value", "9"},
         [](auto o, auto n) { return veltra_radar_dev_reset_key(0x0312, 9, o, n); }},
        {"radar_group_reset_key",
         {"--group-id", "0x21", "--radar-value", "9"},
         [](auto o, auto n) { return veltra_radar_group_reset_key(0x21, 9, o, n); }},
        {"radar_dev_car_park_set",
         {"--addr", "0x0312", "--park-params", block_hex(14)},
         [](auto o, auto n) { return veltra_radar_dev_car_park_set(0x0312, kBlock, o, n); }},
        {"radar_group_car_park_set",
         {"--group-id", "0x21", "--park-params", block_hex(14)},
         [](auto o, auto n) { return veltra_radar_group_car_park_set(0x21, kBlock, o, n); }},
    };
    return table;
}

// Puts the extra options behind the row's own. For "device_control/no data" with --format hex this
// gives: encode device_control --addr 4095 --format hex.
std::vector<std::string> encode_args(const Row &row, std::vector<std::string> extra) {
    std::vector<std::string> args{"encode", command_of(row)};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

class EveryCommand : public testing::TestWithParam<Row> {};

TEST_P(EveryCommand, EncodesTheBytesOfTheLibraryCall) {
    const Row &row = GetParam();
    // Without --mode and --carrier the tool picks the mode itself and prints all three lines, so
    // this also checks its choice against the one in library_lines().
    const Outcome r = run_veltra(encode_args(row, {"--format", "hex"}), {kKeyEnv});
    // Stops here on failure, because comparing the output of a failed run would only bury the
    // message that explains it.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, library_lines(row.call));
}

// Labels contain slashes, commas and spaces, which GoogleTest does not take in names. They pass
// through test_name and have to remain distinct after it.
INSTANTIATE_TEST_SUITE_P(Table, EveryCommand, testing::ValuesIn(rows()),
                         [](const auto &row) { return test_name(row.param.label); });

std::set<std::string> listed_commands() {
    const Outcome r = run_veltra({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Lines that start with a space hold parameter details. A heading such as
        // "device_delay_mode (veltra_device_delay_mode)" is cut at its first space. The test for
        // an empty line has to come before line[0] is looked at.
        if (!line.empty() && line[0] != ' ') names.insert(line.substr(0, line.find(' ')));
    }
    return names;
}

// The command functions the public header declares: all that take out and out_len.
std::set<std::string> declared_commands() {
    std::ifstream header(VELTRA_HEADER_PATH);
    std::stringstream text;
    text << header.rdbuf();
    const std::string all = text.str();
    // The first group is the name without its veltra_ prefix, as the tool lists it. The second,
    // [^;]*, also matches line breaks, so declarations spread over several lines are found. The
    // words before the name must be spaced exactly like this in the header.
    const std::regex declaration(R"(VELTRA_API int veltra_(\w+)\(([^;]*)\);)");
    std::set<std::string> names;
    // The iterator refers to both the text and the expression without copying them, so both are
    // named variables that outlive the loop.
    for (auto it = std::sregex_iterator(all.begin(), all.end(), declaration);
         it != std::sregex_iterator(); ++it) {
        // Functions that return int but have no out_len are passed over; veltra_linux_drv_pkt,
        // which is given no output size, is of that kind.
        if ((*it)[2].str().find("out_len") != std::string::npos) names.insert((*it)[1].str());
    }
    return names;
}

TEST(List, NamesEveryCommandFunctionOfTheHeaderAndTheTableCoversThem) {
    using veltra::test::missing_from;
    const std::set<std::string> listed = listed_commands();
    const std::set<std::string> declared = declared_commands();
    // missing_from names what the second set has and the first lacks, so each pair is compared in
    // both directions to catch additions as well as omissions. An unreadable header gives an empty
    // set and shows up in the next check as every command being undeclared.
    EXPECT_EQ(missing_from(listed, declared), "") << "declared but not listed";
    EXPECT_EQ(missing_from(declared, listed), "") << "listed but not declared";
    std::set<std::string> tested;
    // Variants collapse into one name here, so the three device_control rows count as one command.
    for (const Row &row : rows())
        tested.insert(command_of(row));
    EXPECT_EQ(missing_from(tested, listed), "") << "listed but without a row here";
    EXPECT_EQ(missing_from(listed, tested), "") << "a row of no listed command";
}

TEST(List, TheManPageNamesEveryCommand) {
    std::ifstream page(VELTRA_MAN_PAGE_PATH);
    std::stringstream text;
    text << page.rdbuf();
    const std::string all = text.str();
    for (const std::string &name : listed_commands()) {
        // The name must stand at a line start or after a space or comma, and end at a comma or the
        // line's end. An entry for group_control_v2 therefore does not count as one for
        // group_control. The multiline flag makes ^ and $ match at each line instead of only at
        // the ends of the page.
        const std::regex word("(^|[ ,])" + name + "(,|$)", std::regex::multiline);
        EXPECT_TRUE(std::regex_search(all, word)) << name;
    }
}

// The export other tools read: one object, a member per catalogue row in its
// order, each C parameter in its signature, the rooms by payload length.
TEST(List, JsonIsTheCatalogueAsOneObject) {
    const Outcome r = run_veltra({"list", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    HXJSON *root = HXJSON_Parse(r.out.c_str());
    ASSERT_NE(root, nullptr) << r.out.substr(0, 200);
    // This and the other items point into the tree under root, so none of them may be used after
    // HXJSON_Delete at the end.
    const HXJSON *commands = HXJSON_GetObjectItem(root, "commands");
    ASSERT_NE(commands, nullptr);
    // The catalogue's own rows, not the test table from rows(), which this local name hides. The
    // export is expected in their order.
    const auto rows = veltra::catalogue::kCommands;
    // With equal sizes the loop below can use one index for both lists, so a mismatch has to end
    // the test here.
    ASSERT_EQ(HXJSON_GetArraySize(commands), static_cast<int>(rows.size()));
    // A missing member or one that is not a string reads as "", so the comparison fails with a
    // message instead of following a null pointer.
    const auto text = [](const HXJSON *object, const char *member) {
        const HXJSON *item = HXJSON_GetObjectItem(object, member);
        return std::string(item != nullptr && item->valuestring != nullptr ? item->valuestring
                                                                           : "");
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const HXJSON *command = HXJSON_GetArrayItem(commands, static_cast<int>(i));
        const std::string name(rows[i].name);
        EXPECT_EQ(text(command, "name"), name);
        EXPECT_EQ(text(command, "function"), "veltra_" + name);
        const HXJSON *signature = HXJSON_GetObjectItem(command, "signature");
        // As with the commands, the counts must agree before index j is used on both sides.
        ASSERT_EQ(HXJSON_GetArraySize(signature), static_cast<int>(rows[i].params().size()))
            << name;
        for (std::size_t j = 0; j < rows[i].params().size(); ++j) {
            const HXJSON *param = HXJSON_GetArrayItem(signature, static_cast<int>(j));
            EXPECT_EQ(text(param, "c_name"), std::string(rows[i].params()[j].name)) << name;
        }
    }
    // Position 4 is tied to the catalogue's order. The name check on the next line stops the test
    // if a command is ever put in ahead of it, before another command's rooms are compared.
    const HXJSON *device_control = HXJSON_GetArrayItem(commands, 4);
    ASSERT_EQ(text(device_control, "name"), "device_control");
    const HXJSON *data = HXJSON_GetArrayItem(HXJSON_GetObjectItem(device_control, "params"), 1);
    const HXJSON *room = HXJSON_GetObjectItem(data, "room");
    ASSERT_NE(room, nullptr);
    // The member names are payload lengths written as strings. A payload of 12 has room for 10
    // data bytes and one of 18 for 14; the difference is 2 in one case and 4 in the other, so
    // neither value follows from the other.
    EXPECT_EQ(HXJSON_GetObjectItem(room, "12")->valueint, 10);
    EXPECT_EQ(HXJSON_GetObjectItem(room, "18")->valueint, 14);
    HXJSON_Delete(root);
}

TEST(List, ShowsEachParameterWithItsOptionAndForm) {
    const Outcome r = run_veltra({"list"});
    // The newline in the searched text makes sure that nothing follows the function name in the
    // heading. The remaining checks look for fragments, which leaves the layout of the parameter
    // lines free.
    EXPECT_NE(r.out.find("device_delay_mode (veltra_device_delay_mode)\n"), std::string::npos);
    EXPECT_NE(r.out.find("--delay-info HEX"), std::string::npos);
    EXPECT_NE(r.out.find("exactly 8 bytes"), std::string::npos);
    EXPECT_NE(r.out.find("--color-mode U8"), std::string::npos);
    EXPECT_NE(r.out.find("--addrs ADDR,..."), std::string::npos);
}

// A 16-byte frame in each packet mode, and a 22-byte one in the marker modes.
struct ModeRow {
    const char *mode;
    // The library's number for the mode that the field above names for the tool; the two must
    // agree, or the packets differ.
    std::uint8_t pkt_mode;
    bool long_payload;
};

TEST(Modes, EachModeGivesTheLibrarysPackets) {
    const ModeRow modes[] = {{"radio", 0, false}, {"a55a", 1, false}, {"5aa5", 2, false},
                             {"sum", 3, false},   {"a55a", 1, true},  {"5aa5", 2, true},
                             {"sum", 3, true}};
    for (const ModeRow &m : modes) {
        // a55a, 5aa5 and sum each occur twice, so the trace adds the payload size to tell a
        // failing row apart.
        SCOPED_TRACE(std::string(m.mode) + (m.long_payload ? " long" : " short"));
        // A row built only for encode_args(), which reads the label and the options but not the
        // call, so that can be null.
        const Row row{
            "device_control",
            {"--addr", "0x0123", "--data", "01", "--long-payload", m.long_payload ? "1" : "0"},
            nullptr};
        const Outcome r =
            run_veltra(encode_args(row, {"--format", "hex", "--mode", m.mode}), {kKeyEnv});
        ASSERT_EQ(r.status, 0) << r.err;
        // Two lambdas have two different types, so each is converted to Call to give the
        // conditional one common type. The flag is a literal in either branch because a lambda
        // that captured m could not be converted.
        const Call call = m.long_payload
                              ? Call([](auto o, auto n) {
                                    constexpr std::uint8_t data[1] = {1};
                                    return veltra_device_control(0x0123, data, 1, o, n, 1);
                                })
                              : Call([](auto o, auto n) {
                                    constexpr std::uint8_t data[1] = {1};
                                    return veltra_device_control(0x0123, data, 1, o, n, 0);
                                });
        // The mode is passed explicitly, which bypasses the choice by frame length in
        // library_lines().
        EXPECT_EQ(r.out, library_lines(call, m.pkt_mode));
    }
}

// The hex lines of one unscrambled device control frame: body, Linux, Android.
std::vector<std::string> reference_lines() {
    // No key is passed, since a plain frame can be made without one. The mode is left to the
    // default, which is radio for this 16-byte frame. The status is not checked here, so a failed
    // run shows up as missing lines, and callers rely on there being three.
    const Outcome r = run_veltra({"encode", "device_control", "--addr", "0x0123", "--data", "01",
                                  "--plain", "--format", "hex"});
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(Formats, CarriersSelectTheHexLines) {
    const std::vector<std::string> all = reference_lines();
    ASSERT_EQ(all.size(), 3U);
    // Each carrier on its own must print its line from the full output and nothing else.
    const std::pair<const char *, std::string> cases[] = {
        {"body", all[0] + "\n"}, {"linux", all[1] + "\n"}, {"android", all[2] + "\n"}};
    for (const auto &[carrier, expected] : cases) {
        const Outcome r = run_veltra({"encode", "device_control", "--addr", "0x0123", "--data",
                                      "01", "--plain", "--format", "hex", "--carrier", carrier});
        EXPECT_EQ(r.out, expected) << carrier;
    }
}

TEST(Formats, HcitoolSetsTheAdvertisingDataPaddedTo31Bytes) {
    // A 16-byte frame behind the marker: length 0x19 and 25 bytes, then 6 bytes of padding.
    const std::vector<std::string> args{"encode", "device_control", "--addr", "0x0123", "--data",
                                        "01",     "--plain",        "--mode", "a55a"};
    std::vector<std::string> hex_args = args, hcitool_args = args;
    hex_args.insert(hex_args.end(), {"--format", "hex", "--carrier", "linux"});
    hcitool_args.insert(hcitool_args.end(), {"--format", "hcitool"});
    // Starts from the Linux packet, which already has the length byte in front, and turns its text
    // back into bytes for padding.
    Bytes params = hex(run_veltra(hex_args).out);
    ASSERT_EQ(params.size(), 26U);
    EXPECT_EQ(params[0], 25);
    // The length byte and 31 bytes of advertising data make 32, so six zeros are added to the 26.
    // The length byte keeps its 25, which tells the controller how much of the field counts.
    params.resize(32, 0);
    const Outcome r = run_veltra(hcitool_args);
    ASSERT_EQ(r.status, 0) << r.err;
    // 0x08 0x0008 is the LE Set Advertising Data command of the Bluetooth HCI. Its parameters are
    // a length and a data field of fixed size, which is why the padding has to be sent.
    EXPECT_EQ(r.out, "hcitool -i hci0 cmd 0x08 0x0008 " + separated(to_hex(params), ' ') + "\n");
}

TEST(Formats, BtmgmtCarriesTheAdvertisingDataWithoutItsLengthByte) {
    const std::string linux_packet = reference_lines().at(1);
    const Outcome r = run_veltra({"encode", "device_control", "--addr", "0x0123", "--data", "01",
                                  "--plain", "--format", "btmgmt"});
    // btmgmt works out the length from the data itself, so the leading byte is cut off. The 1 at
    // the end is the advertising instance.
    EXPECT_EQ(r.out, "btmgmt add-adv -d " + linux_packet.substr(2) + " 1\n");
}

TEST(Formats, JsonIsOneObjectWithEveryCarrier) {
    const std::vector<std::string> lines = reference_lines();
    const Outcome r = run_veltra({"encode", "device_control", "--addr", "0x0123", "--data", "01",
                                  "--plain", "--format", "json"});
    // The text is compared as a whole, so member order and the absence of spaces belong to the
    // format. The mode is named although no option set it.
    EXPECT_EQ(r.out, "{\"command\":\"device_control\",\"function\":\"veltra_device_control\","
                     "\"scrambled\":false,\"mode\":\"radio\",\"body\":\"" +
                         lines[0] + "\",\"linux\":\"" + lines[1] + "\",\"android\":\"" + lines[2] +
                         "\"}\n");
}

TEST(Formats, TextLabelsEachCarrier) {
    const std::vector<std::string> lines = reference_lines();
    const Outcome r =
        run_veltra({"encode", "device_control", "--addr", "0x0123", "--data", "01", "--plain"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto spaced = [](const std::string &h) { return separated(h, ' '); };
    // The padding of labels and sizes is part of the comparison. The counts 16, 32 and 24 belong
    // to a short frame in radio mode; another default mode would change the last two.
    EXPECT_EQ(r.out, "device_control (veltra_device_control), not scrambled, mode radio\n"
                     "body frame      16 bytes  " +
                         spaced(lines[0]) +
                         "\n"
                         "linux packet    32 bytes  " +
                         spaced(lines[1]) +
                         "\n"
                         "android packet  24 bytes  " +
                         spaced(lines[2]) + "\n");
}

// The same key from each source gives the same frame; explicit options win.
TEST(Key, EverySourceGivesTheSameFrame) {
    const std::string dir = scratch_dir();
    const std::string key_file = dir + "/veltra_key";
    // The temporary stream is destroyed at the end of the statement, which closes the file, so its
    // content is written before the tool opens it. The final newline must not count as part of the
    // key.
    std::ofstream(key_file) << "11223344\n";
    std::ofstream(dir + "/other_key") << "55667788\n";
    const std::vector<std::string> base{"encode", "device_control", "--addr", "1", "--format",
                                        "hex",    "--carrier",      "body"};
    // Unless a call names an environment entry none is passed, so the runs with --key or
    // --key-file cannot get their key from the test's variable by accident.
    const auto with = [&base](std::vector<std::string> extra, std::vector<std::string> env = {}) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        const Outcome r = run_veltra(args, env);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string from_env = with({}, {kKeyEnv});
    EXPECT_EQ(with({"--key", "11223344"}), from_env);
    EXPECT_EQ(with({"--key", "11:22:33:44"}), from_env);
    EXPECT_EQ(with({"--key-file", key_file}), from_env);
    // Two different keys are offered at once, and the frame shows that the file wins over the
    // environment.
    EXPECT_EQ(with({"--key-file", key_file}, {"VELTRA_KEY=55667788"}), from_env);
    // A different key must change the frame. Without this check the equalities above would also
    // hold if the tool ignored the key.
    EXPECT_NE(with({"--key-file", dir + "/other_key"}), from_env);
}

// Receivers expect scrambled frames: encode scrambles unless told --plain,
// and then needs the network key wherever the frame depends on it.
TEST(Scrambling, IsTheDefaultAndEachSpellingGivesTheSameFrame) {
    const std::vector<std::string> command{"encode", "device_control", "--addr", "0x0123", "--data",
                                           "01",     "--format",       "hex"};
    // The key is in the environment for every spelling, so none of these runs can fail for want of
    // one.
    const auto run = [&command](std::vector<std::string> extra) {
        std::vector<std::string> args = command;
        args.insert(args.end(), extra.begin(), extra.end());
        return run_veltra(args, {kKeyEnv});
    };
    const Call call = [](auto o, auto n) {
        constexpr std::uint8_t data[1] = {1};
        return veltra_device_control(0x0123, data, 1, o, n, 0);
    };
    const Outcome by_default = run({});
    EXPECT_EQ(by_default.out, library_lines(call));
    EXPECT_EQ(by_default.err, "");
    EXPECT_EQ(run({"--scramble"}).out, by_default.out);
    // The old spelling still works, and its notice goes to standard error, so a script that reads
    // standard output gets the same bytes as before.
    const Outcome old_name = run({"--encrypt"});
    EXPECT_EQ(old_name.out, by_default.out);
    EXPECT_EQ(old_name.err, "veltra: --encrypt is deprecated: encode scrambles by default "
                            "(--scramble says so, --plain leaves the frame unscrambled)\n");
    // The arguments 0 and false ask for radio mode and for the library with its scrambling
    // switched off.
    EXPECT_EQ(run({"--plain"}).out, library_lines(call, 0, false));
    // The two options contradict each other, so the tool refuses with its usage status 2 rather
    // than letting the last one win.
    EXPECT_EQ(run({"--plain", "--scramble"}).status, 2);
}

TEST(Scrambling, WithoutAKeyIsAUsageErrorNamingTheThreeWays) {
    // Neither an option nor an environment entry supplies a key here. Nothing may reach standard
    // output, so a frame made without the key cannot be mistaken for a good one.
    const Outcome r = run_veltra({"encode", "device_control", "--addr", "1"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    for (const char *way : {"--key-file", "--key", "VELTRA_KEY", "--plain"})
        EXPECT_NE(r.err.find(way), std::string::npos) << way << ": " << r.err;
    // The discovery frame depends on no network key.
    EXPECT_EQ(run_veltra({"encode", "discover_device"}).status, 0);
    // --plain lifts the need for a key for the same command that was refused above.
    EXPECT_EQ(run_veltra({"encode", "device_control", "--addr", "1", "--plain"}).status, 0);
}

// The frame of an unscrambled device control command holds only the key byte;
// nothing else the tool writes may hold the key, whatever the format, nor
// repeat a key text it refuses.
TEST(Key, NeverPrinted) {
    struct KeyRun {
        // The key exactly as it was typed, searched for in the error output apart from the general
        // pattern below.
        const char *key_text;
        std::vector<std::string> args;
    };
    // The rows cover successful runs in several formats, a decode, a key of seven digits that is
    // refused, and --key together with --key-file. The seven digits could never match the
    // eight-digit pattern, which is why each row carries its own key text.
    const KeyRun runs[] = {
        {"11223344",
         {"encode", "device_control", "--addr", "1", "--key", "11223344", "--plain", "--verbose"}},
        {"11223344",
         {"encode", "device_control", "--addr", "1", "--plain", "--format", "json", "--verbose"}},
        {"11223344",
         {"encode", "device_control", "--addr", "1", "--plain", "--format", "hcitool",
          "--verbose"}},
        {"11223344",
         {"encode", "device_config", "--did", "010203040506", "--addr", "1", "--cnt", "1",
          "--dev-key", "a0a1a2a3", "--carrier", "body", "--verbose"}},
        {"11223344", {"decode", "--verbose", "--all", "--wrap", "f0ff00"}},
        {"1122334", {"encode", "device_control", "--addr", "1", "--key", "1122334"}},
        {"11223344",
         {"encode", "device_control", "--addr", "1", "--key", "11223344", "--key-file", "/none"}},
    };
    // A separator is allowed between the byte pairs, so a key printed as 11 22 33 44 or
    // 11:22:33:44 is found as well.
    const std::regex key("11[ :-]?22[ :-]?33[ :-]?44", std::regex::icase);
    for (const KeyRun &run : runs) {
        // The environment holds the key in each run, so even rows without --key have one that
        // could leak.
        const Outcome r = run_veltra(run.args, {kKeyEnv});
        SCOPED_TRACE(run.args[1] + " exit " + std::to_string(r.status));
        EXPECT_FALSE(std::regex_search(r.out, key)) << r.out;
        EXPECT_FALSE(std::regex_search(r.err, key)) << r.err;
        EXPECT_EQ(r.err.find(run.key_text), std::string::npos) << r.err;
    }
    // A refused environment key is not repeated either.
    const Outcome bad_env = run_veltra({"encode", "discover_device"}, {"VELTRA_KEY=11zz3344"});
    EXPECT_EQ(bad_env.status, 2);
    EXPECT_EQ(bad_env.err.find("11zz3344"), std::string::npos) << bad_env.err;
}

TEST(LibraryPrinting, GoesToStandardErrorWithVerboseAndNowhereWithout) {
    const std::vector<std::string> args{"encode",  "device_control", "--addr", "1",
                                        "--plain", "--format",       "hex"};
    const Outcome quiet = run_veltra(args);
    std::vector<std::string> loud_args = args;
    loud_args.push_back("--verbose");
    const Outcome loud = run_veltra(loud_args);
    EXPECT_EQ(quiet.err, "");
    // Equal standard output shows that --verbose adds its lines to standard error alone, so the
    // result can still be piped.
    EXPECT_EQ(loud.out, quiet.out);
    EXPECT_NE(loud.err.find("package header: "), std::string::npos) << loud.err;
    EXPECT_NE(loud.err.find("package payload: "), std::string::npos) << loud.err;
    EXPECT_EQ(quiet.out.find("package"), std::string::npos);
}

// The header's key byte, and the checksum that gives it away beside the
// payload line, stay out of what the tool logs, scrambled or plain.
TEST(LibraryPrinting, KeepsTheKeyByteOutOfTheLog) {
    // Both settings are tried because the header is logged in either case and has to be masked in
    // either.
    for (const bool plain : {false, true}) {
        std::vector<std::string> args{
            "encode", "device_control",           "--addr",   "0x0123", "--data", "01",
            "--key",  veltra::test::kTestKeyText, "--verbose"};
        if (plain) args.emplace_back("--plain");
        const Outcome loud = run_veltra(args);
        ASSERT_EQ(loud.status, 0) << loud.err;
        // The search has to succeed before its position is used: npos plus 16 would wrap round to
        // a small number and read the wrong place.
        const std::size_t at = loud.err.find("package header: ");
        ASSERT_NE(at, std::string::npos) << loud.err;
        // The label "package header: " is 16 characters long, and the 8 after it stand for four
        // header bytes at two characters each.
        const std::string header = loud.err.substr(at + 16, 8);
        EXPECT_EQ(header.substr(0, 2), "d1") << loud.err;
        // The last two of those bytes must appear as asterisks. The first is checked to be
        // readable, so masking the whole header would fail too.
        EXPECT_EQ(header.substr(4), "****") << loud.err;
    }
}

} // namespace
