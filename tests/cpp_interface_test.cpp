// The C++ interface: every command against the C function it wraps, the
// driver packets, decoding with and without the company identifier, the
// ownership of reports, and a send side that allocates nothing.
#include "support/capture_stdout.hpp"
#include "support/cases.hpp"
#include "support/hex.hpp"
#include "support/names.hpp"
#include "support/test_key.hpp"

#include <command_catalogue.hpp>
#include <veltra/hxjson.h>
#include <veltra/veltra.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

using veltra::PayloadLength;
using veltra::TargetMode;
using veltra::test::Bytes;
using veltra::test::capture_stdout;
using veltra::test::hex;
using veltra::test::to_hex;

// Every operator new of this program is counted, so a test can tell whether
// the interface allocated behind the caller's back.
namespace {
// Only ever goes up, so a test reads it before and after the code in question and compares. It is
// a plain integer, which suits tests that allocate from one thread.
std::size_t g_news = 0;
} // namespace

// Replaces the global operator for the whole program. The standard array form calls this one and
// is counted with it; direct calls to malloc are not.
void *operator new(std::size_t size) {
    ++g_news;
    // malloc may return null for a size of 0, while operator new must give a valid pointer, so at
    // least one byte is requested.
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// g++ 12 takes the inlined free for a mismatch with new; they pair here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept {
    std::free(p);
}
// The sized form is replaced as well, so that both ways of deleting hand the memory back to the
// function family that new took it from.
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

// Distinct bytes, so an argument that is shifted or cut shows in the frame. The helpers below take
// their first bytes from here, which limits a block or a span to 16.
constexpr std::array<std::uint8_t, 16> kBytes = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
                                                 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40};
constexpr std::array<std::uint8_t, 4> kDeviceKey = {0xDE, 0xAD, 0xBE, 0xEF};
// These stay within 12 bits, because the C++ interface refuses an address above that and the rows
// are meant to succeed.
constexpr std::array<std::uint16_t, 3> kAddrs = {0x0110, 0x0111, 0x0119};
using veltra::test::kTestKey;
// The C calls read through these pointers the same arrays that the spans and blocks of the C++
// calls come from, so both sides get equal arguments.
const std::uint8_t *const B = kBytes.data();
const std::uint16_t *const A = kAddrs.data();

// The first N bytes as a block of fixed size; N may not exceed the 16 bytes of the array.
template <std::size_t N> veltra::Block<N> block() {
    return veltra::Block<N>(kBytes.data(), N);
}
// The first n bytes as a view; first() requires that n is at most 16.
veltra::ByteView data(std::size_t n) {
    return std::span(kBytes).first(n);
}
// At most three addresses can be asked for.
veltra::Addresses addrs(std::size_t n) {
    return std::span(kAddrs).first(n);
}

// Rows print as their name when a case fails.
template <class T>
requires requires(const T &t) {
    t.name;
}
// GoogleTest finds this function through the namespace of the row types and would otherwise print
// their raw bytes. The constraint admits types with a name member only, so the printing of others
// is untouched.
void PrintTo(const T &row, std::ostream *os) {
    *os << row.name;
}

// A command called through the C++ interface and, with the same arguments,
// through the C API.
struct Row {
    // Serves as the test name and also ties the row to its function: the part before "__" must be
    // the name of a catalogued command.
    const char *name;
    // A plain function pointer, so the lambdas in the table can capture nothing and read their
    // arguments from the constants above.
    veltra::Result<veltra::Frame> (*cpp)();
    int (*c)(std::uint8_t *out, std::uint32_t out_len);
};

// The name is used twice, as text and as the function to call in veltra. The C++ arguments come
// with their own parentheses, so the commas inside them do not split the macro argument. The C
// call is pasted into a lambda and must use its parameter names, out and out_len. A row whose text
// differs from the function name has to be written out as a Row.
#define ROW(name, cpp_args, c_call)                                                                \
    Row {                                                                                          \
#name, [] { return veltra::name cpp_args; }, [](std::uint8_t * out,                        \
                                                        std::uint32_t out_len) { return c_call; }  \
    }

// clang-format off
const Row kRows[] = {
    ROW(discover_device, (), veltra_discover_device(out, out_len)),
    ROW(device_config, (block<6>(), 0x0123, 3, kDeviceKey),
        veltra_device_config(B, 0x0123, 3, kDeviceKey.data(), out, out_len)),
    Row{"device_config__without_key", [] { return veltra::device_config(block<6>(), 0x0042, 3); },
        [](std::uint8_t *out, std::uint32_t out_len) {
            // Leaving out the key in C++ corresponds to a null pointer in C.
            return veltra_device_config(B, 0x0042, 3, nullptr, out, out_len); }},
    ROW(device_modify_addr, (block<6>(), 0x0234), veltra_device_modify_addr(B, 0x0234, out, out_len)),
    ROW(device_modify_roomId, (0x0512, 7), veltra_device_modify_roomId(0x0512, 7, out, out_len)),

    ROW(device_control, (0x0123, data(3), PayloadLength::long18),
        veltra_device_control(0x0123, B, 3, out, out_len, 1)),
    Row{"device_control__short_by_default", [] { return veltra::device_control(0x0123, data(3)); },
        [](std::uint8_t *out, std::uint32_t out_len) {
            // The last argument is 0: the wrapper's default length is the short payload.
            return veltra_device_control(0x0123, B, 3, out, out_len, 0); }},
    // An empty span is no data, not a missing block.
    Row{"device_control__without_data", [] { return veltra::device_control(0x0123, {}); },
        [](std::uint8_t *out, std::uint32_t out_len) {
            return veltra_device_control(0x0123, B, 0, out, out_len, 0); }},
    ROW(group_control, (5, 0x0102, data(2)), veltra_group_control(5, 0x0102, B, 2, out, out_len, 0)),
    ROW(bath_control, (addrs(2), data(2)), veltra_bath_control(A, 2, B, 2, out, out_len)),
    ROW(group_music, (4, 1, data(3)), veltra_group_music(4, 1, B, 3, out, out_len)),
    ROW(device_color_mode, (0x0321, 2, data(4)), veltra_device_color_mode(0x0321, 2, B, 4, out, out_len)),
    ROW(group_color_mode, (6, 2, data(4)), veltra_group_color_mode(6, 2, B, 4, out, out_len)),
    ROW(device_delay_mode, (0x0321, block<8>()), veltra_device_delay_mode(0x0321, B, out, out_len)),
    ROW(group_delay_mode, (6, block<8>()), veltra_group_delay_mode(6, B, out, out_len)),

    ROW(timer_sync_local_date, (1, 2, 3, 4, 5, 6),
        veltra_timer_sync_local_date(1, 2, 3, 4, 5, 6, out, out_len)),
    ROW(device_timer_set, (0x0305, block<10>()), veltra_device_timer_set(0x0305, B, out, out_len)),
    ROW(device_timer_query, (0x0305, block<2>()), veltra_device_timer_query(0x0305, B, out, out_len)),
    ROW(remote_control_info_clear, (0x0010), veltra_remote_control_info_clear(0x0010, out, out_len)),

    ROW(scene_control, (0x123456, PayloadLength::long18), veltra_scene_control(0x123456, out, out_len, 1)),
    ROW(scene_exception_device, (0x010203, 0x0405, PayloadLength::long18),
        veltra_scene_exception_device(0x010203, 0x0405, out, out_len, 1)),
    ROW(scene_remove_device, (0x010203, 0x0405),
        veltra_scene_remove_device(0x010203, 0x0405, out, out_len, 0)),
    ROW(scene_bind_device, (0x010203, 0x0405, data(5), PayloadLength::long18),
        veltra_scene_bind_device(0x010203, 0x0405, B, 5, out, out_len, 1)),
    ROW(scene_bind_panel, (0x010203, 0x0405, 0x21),
        veltra_scene_bind_panel(0x010203, 0x0405, 0x21, out, out_len, 0)),
    ROW(scene_unbind_panel, (0x00A5B6, 0x0405, 0x21, PayloadLength::long18),
        veltra_scene_unbind_panel(0x00A5B6, 0x0405, 0x21, out, out_len, 1)),
    ROW(scene_bind_super_panel, (0x010203, 0x0405, 0x21),
        veltra_scene_bind_super_panel(0x010203, 0x0405, 0x21, out, out_len, 0)),

    ROW(query_all_device_status_v2, (addrs(3), 9),
        veltra_query_all_device_status_v2(A, 3, 9, out, out_len)),
    Row{"query_all_device_status_v2__of_every_device",
        [] { return veltra::query_all_device_status_v2({}, 9); },
        [](std::uint8_t *out, std::uint32_t out_len) {
            // No addresses is a valid request here, with a null pointer and a count of 0. The
            // group command add_device_to_group_v2 refuses the same thing, as a row of kRefused
            // shows.
            return veltra_query_all_device_status_v2(nullptr, 0, 9, out, out_len); }},
    ROW(add_device_to_group_v2, (7, addrs(3)), veltra_add_device_to_group_v2(7, A, 3, out, out_len)),
    ROW(add_device_to_temp_group_v2, (addrs(3)), veltra_add_device_to_temp_group_v2(A, 3, out, out_len)),
    ROW(remove_group_v2, (9, 0x0A42), veltra_remove_group_v2(9, 0x0A42, out, out_len)),

    ROW(device_alexa_state_query_v2, (0x0305), veltra_device_alexa_state_query_v2(0x0305, out, out_len)),
    ROW(device_alexa_state_set_v2, (0x0012, 1), veltra_device_alexa_state_set_v2(0x0012, 1, out, out_len)),
    ROW(scene_bind_group_v2, (0x010203, 5, 0x0010, data(2)),
        veltra_scene_bind_group_v2(0x010203, 5, 0x0010, B, 2, out, out_len)),
    ROW(device_control_v2, (0x0107, data(3)), veltra_device_control_v2(0x0107, B, 3, out, out_len)),
    ROW(group_control_v2, (3, 0x0203, data(4)), veltra_group_control_v2(3, 0x0203, B, 4, out, out_len)),
    ROW(device_bind_virdev_v2, (0x0107, 3, 0x1234, 9),
        veltra_device_bind_virdev_v2(0x0107, 3, 0x1234, 9, out, out_len)),
    ROW(device_unbind_virdev_v2, (0x0107, 0x1234),
        veltra_device_unbind_virdev_v2(0x0107, 0x1234, out, out_len)),
    ROW(device_recover_time_v2, (0x0107, 0x0258),
        veltra_device_recover_time_v2(0x0107, 0x0258, out, out_len)),
    ROW(device_backlight_control_v2, (0x0107, 80),
        veltra_device_backlight_control_v2(0x0107, 80, out, out_len)),

    ROW(radar_params_set, (TargetMode::group, 0x0021, block<8>()),
        veltra_radar_params_set(1, 0x0021, B, out, out_len)),
    ROW(radar_scene_bind, (TargetMode::device, 0x0305, block<11>()),
        veltra_radar_scene_bind(0, 0x0305, B, out, out_len)),
    ROW(radar_timer_set, (TargetMode::device, 0x0305, block<10>()),
        veltra_radar_timer_set(0, 0x0305, B, out, out_len)),
    ROW(radar_scene_timer_set, (TargetMode::group, 0x0004, block<9>()),
        veltra_radar_scene_timer_set(1, 0x0004, B, out, out_len)),
    ROW(radar_forward, (TargetMode::device, 0x0305, 0x5A), veltra_radar_forward(0, 0x0305, 0x5A, out, out_len)),
    ROW(radar_self_learn, (TargetMode::group, 0x0004, block<6>()),
        veltra_radar_self_learn(1, 0x0004, B, out, out_len)),
    ROW(radar_clear_self_learn, (TargetMode::device, 0x0305),
        veltra_radar_clear_self_learn(0, 0x0305, out, out_len)),
    ROW(radar_reset_key, (TargetMode::group, 0x0004, 0x03), veltra_radar_reset_key(1, 0x0004, 0x03, out, out_len)),
    ROW(radar_car_park_set, (TargetMode::device, 0x0305, block<14>()),
        veltra_radar_car_park_set(0, 0x0305, B, out, out_len)),
    ROW(radar_timer_query, (0x0207), veltra_radar_timer_query(0x0207, out, out_len)),
    ROW(radar_scene_timer_query, (0x0207), veltra_radar_scene_timer_query(0x0207, out, out_len)),
    ROW(radar_group, (block<5>()), veltra_radar_group(B, out, out_len)),

    ROW(radar_dev_params_set, (0x0305, block<8>()), veltra_radar_dev_params_set(0x0305, B, out, out_len)),
    ROW(radar_group_params_set, (0x21, block<8>()), veltra_radar_group_params_set(0x21, B, out, out_len)),
    ROW(radar_dev_scene_bind, (0x0305, block<11>()), veltra_radar_dev_scene_bind(0x0305, B, out, out_len)),
    ROW(radar_group_scene_bind, (0x21, block<11>()), veltra_radar_group_scene_bind(0x21, B, out, out_len)),
    ROW(radar_dev_timer_set, (0x0305, block<10>()), veltra_radar_dev_timer_set(0x0305, B, out, out_len)),
    ROW(radar_group_timer_set, (0x21, block<10>()), veltra_radar_group_timer_set(0x21, B, out, out_len)),
    ROW(radar_dev_scene_timer_set, (0x0305, block<9>()),
        veltra_radar_dev_scene_timer_set(0x0305, B, out, out_len)),
    ROW(radar_group_scene_timer_set, (0x21, block<9>()),
        veltra_radar_group_scene_timer_set(0x21, B, out, out_len)),
    ROW(radar_dev_forward, (0x0305, 0x5A), veltra_radar_dev_forward(0x0305, 0x5A, out, out_len)),
    ROW(radar_group_forward, (0x21, 0x5A), veltra_radar_group_forward(0x21, 0x5A, out, out_len)),
    ROW(radar_dev_self_learn, (0x0305, block<6>()), veltra_radar_dev_self_learn(0x0305, B, out, out_len)),
    ROW(radar_group_self_learn, (0x21, block<6>()), veltra_radar_group_self_learn(0x21, B, out, out_len)),
    ROW(radar_dev_clear_self_learn, (0x0305), veltra_radar_dev_clear_self_learn(0x0305, out, out_len)),
    ROW(radar_group_clear_self_learn, (0x21), veltra_radar_group_clear_self_learn(0x21, out, out_len)),
    ROW(radar_dev_reset_key, (0x0305, 0x03), veltra_radar_dev_reset_key(0x0305, 0x03, out, out_len)),
    ROW(radar_group_reset_key, (0x21, 0x03), veltra_radar_group_reset_key(0x21, 0x03, out, out_len)),
    ROW(radar_dev_car_park_set, (0x0305, block<14>()),
        veltra_radar_dev_car_park_set(0x0305, B, out, out_len)),
    ROW(radar_group_car_park_set, (0x21, block<14>()),
        veltra_radar_group_car_park_set(0x21, B, out, out_len)),
};
// clang-format on

// The frame descrambled, with the sequence number and the checksum that
// covers it blanked: two calls in a row differ in nothing else.
std::string comparable(const std::uint8_t *frame, std::size_t len) {
    // Works on a copy, because the decoder descrambles in place and the caller's frame should stay
    // as it was sent.
    Bytes b(frame, frame + len);
    // Undoes the scrambling with the test key, so it gives the plain frame only while the library
    // is set to scramble with that same key, as the fixture below arranges.
    package_ble_decode_body(b.data(), static_cast<std::uint32_t>(b.size()), kTestKey.data());
    // Index 1 is the sequence number and index 3 the checksum. at() throws on a frame too short to
    // have them instead of writing past its end.
    b.at(1) = 0;
    b.at(3) = 0;
    return to_hex(b);
}

class EveryCommand : public testing::TestWithParam<Row> {
  protected:
    // Turns scrambling on with the key that comparable() uses.
    void SetUp() override { veltra_variable_init(kTestKey.data(), 1); }
    // The setting is global in the library, so it is switched off again for the tests that follow.
    void TearDown() override { veltra_variable_init(kTestKey.data(), 0); }
};

TEST_P(EveryCommand, GivesTheFrameOfTheCFunction) {
    const Row &row = GetParam();
    // Larger than the longest frame, which has 22 bytes.
    std::uint8_t c_frame[32] = {};
    int c_len = 0;
    // Starts as an error, so the test cannot pass unless the row's call has stored a frame.
    veltra::Result<veltra::Frame> frame = veltra::Error::out_len;
    capture_stdout([&] {
        // Both calls must draw the same value, so the generator is set to the same seed before
        // each of them.
        std::srand(7); // the temporary group draws a value
        c_len = row.c(c_frame, sizeof c_frame);
        std::srand(7);
        frame = row.cpp();
    });
    // Has to come before the comparisons: a negative result converted to size_t would become a
    // huge length.
    ASSERT_GT(c_len, 0);
    ASSERT_TRUE(frame.has_value()) << static_cast<int>(frame.error());
    ASSERT_EQ(frame->size(), static_cast<std::size_t>(c_len));
    EXPECT_EQ(comparable(frame->data(), frame->size()),
              comparable(c_frame, static_cast<std::size_t>(c_len)));
}

INSTANTIATE_TEST_SUITE_P(CppInterface, EveryCommand, testing::ValuesIn(kRows),
                         veltra::test::CaseName{});

// Compares the table with the catalogue in both directions, so a new command fails here until it
// has a row, and so does a row whose name is not in the catalogue.
TEST(CppInterface, CoversEveryCommandFunction) {
    // A row is named after its function; a second row of one function adds "__" and why.
    std::set<std::string> functions;
    for (const Row &row : kRows) {
        const std::string name = row.name;
        // Without "__" find returns npos and the whole name is kept; "device_config__without_key"
        // becomes "device_config".
        functions.insert(name.substr(0, name.find("__")));
    }
    std::set<std::string> catalogued;
    for (const veltra::catalogue::Command &command : veltra::catalogue::kCommands)
        catalogued.insert(std::string(command.name));
    EXPECT_EQ(veltra::test::missing_from(functions, catalogued), "")
        << "catalogued but not wrapped";
    EXPECT_EQ(veltra::test::missing_from(catalogued, functions), "")
        << "wrapped but not catalogued";
}

// Calls the library refuses, and calls the interface must not let through by
// cutting a span's size down to the C argument's type.
struct Refused {
    const char *name;
    veltra::Result<veltra::Frame> (*call)();
    // What must appear on standard output. Empty text stands for a refusal that prints nothing, as
    // with addresses past 12 bits.
    const char *message;
};

// 257 is 256 + 1, so a size cut to 8 bits would arrive as 1 and be accepted as a valid length.
const std::array<std::uint8_t, 257> kLong = {};
// Zeros fit into 12 bits, so these addresses can be refused for their number only.
const std::array<std::uint16_t, 105> kManyAddrs = {};

const Refused kRefused[] = {
    {"device_control_with_17_bytes",
     [] { return veltra::device_control(1, std::span(kLong).first(17), PayloadLength::long18); },
     "input data len is invalid!"},
    {"color_mode_without_data", [] { return veltra::device_color_mode(1, 2, {}); },
     "input params is null!"},
    {"color_mode_with_257_bytes_not_cut_to_1",
     [] { return veltra::device_color_mode(1, 2, kLong); }, "input data len is invalid!"},
    {"bath_control_without_addresses", [] { return veltra::bath_control({}, data(2)); },
     "input params is null!"},
    {"bath_control_with_6_addresses",
     [] { return veltra::bath_control(std::span(kManyAddrs).first(6), data(2)); },
     "input addrs is too large!"},
    {"group_without_addresses", [] { return veltra::add_device_to_group_v2(7, {}); },
     "input params is null!"},
    {"group_with_105_addresses", [] { return veltra::add_device_to_group_v2(7, kManyAddrs); },
     "input addrs is too large!"},
    // 12 bits of an address are sent: the C API would command 0x0123 instead.
    {"device_control_to_0x1123_not_0x0123", [] { return veltra::device_control(0x1123, data(1)); },
     ""},
    {"device_config_to_0x1000", [] { return veltra::device_config(block<6>(), 0x1000, 3); }, ""},
    {"scene_bind_panel_to_0xFFFF", [] { return veltra::scene_bind_panel(0x010203, 0xFFFF, 0x21); },
     ""},
    {"radar_target_0x1305", [] { return veltra::radar_forward(TargetMode::device, 0x1305, 1); },
     ""},
    {"bath_control_with_one_address_past_12_bits",
     [] {
         // The first address is valid and the second is not, so checking only the first would let
         // the call through. Cut to 12 bits, 0x2110 would become 0x0110 and address the first
         // device twice.
         static constexpr std::array<std::uint16_t, 2> addrs = {0x0110, 0x2110};
         return veltra::bath_control(addrs, data(2));
     },
     ""},
    {"status_query_of_an_address_past_12_bits",
     [] {
         // The smallest value past the limit; cut to 12 bits it would turn into address 0.
         static constexpr std::array<std::uint16_t, 1> addrs = {0x1000};
         return veltra::query_all_device_status_v2(addrs, 9);
     },
     ""},
};

class RefusedCall : public testing::TestWithParam<Refused> {};

TEST_P(RefusedCall, GivesTheLibraryError) {
    const Refused &row = GetParam();
    // Starts as a success, so the call itself must have stored the error that is checked below.
    veltra::Result<veltra::Frame> frame = veltra::Frame{};
    const std::string log = capture_stdout([&] { frame = row.call(); });
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error(), veltra::Error::params);
    // The frame can still be reached on a refused result and is then empty, so no bytes of a
    // half-built command are left in it.
    EXPECT_TRUE(frame->empty());
    // Compares the complete output, so a second message or a message where none is expected fails
    // too.
    EXPECT_EQ(log, row.message);
}

INSTANTIATE_TEST_SUITE_P(CppInterface, RefusedCall, testing::ValuesIn(kRefused),
                         veltra::test::CaseName{});

// 0x0FFF is the last address of 12 bits. Together with the refused 0x1000 in the table above it
// fixes the limit from both sides.
TEST(CppInterface, TakesTheHighestAddressTheProtocolCarries) {
    veltra::Result<veltra::Frame> frame = veltra::Error::params;
    capture_stdout([&] { frame = veltra::device_control(0x0FFF, data(1)); });
    EXPECT_TRUE(frame.has_value());
}

// A block of the wrong size does not compile.
using DelayMode = decltype(&veltra::device_delay_mode);
// An array of eight bytes converts to the block without a cast.
static_assert(std::is_invocable_v<DelayMode, std::uint16_t, std::array<std::uint8_t, 8>>);
static_assert(!std::is_invocable_v<DelayMode, std::uint16_t, std::array<std::uint8_t, 7>>);
// The size of this span is known only at run time, so it is refused even if it happens to hold
// eight bytes.
static_assert(!std::is_invocable_v<DelayMode, std::uint16_t, std::span<const std::uint8_t>>);

// ---- Driver packets ----------------------------------------------------------

struct PacketCase {
    // Pairs each C++ mode with the C constant it has to stand for.
    const char *name;
    veltra::PacketMode mode;
    std::uint8_t c_mode;
};

const PacketCase kModes[] = {
    {"radio", veltra::PacketMode::radio, VELTRA_PKT_RADIO},
    {"marker_a55a", veltra::PacketMode::marker_a55a, VELTRA_PKT_A55A},
    {"marker_5aa5", veltra::PacketMode::marker_5aa5, VELTRA_PKT_5AA5},
    {"checksum", veltra::PacketMode::checksum, VELTRA_PKT_CHECKSUM},
};

// Has the same name as the enumeration in veltra, which is why the modes are written with their
// namespace throughout this part.
class PacketMode : public testing::TestWithParam<PacketCase> {};

TEST_P(PacketMode, WrapsLikeTheCFunctions) {
    // 16 bytes is the length of a short frame, which each of the four modes accepts.
    const Bytes body = hex("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
    const std::uint8_t mode = GetParam().c_mode;
    // A body of 16 bytes becomes 32 bytes in the Linux form and 24 in the Android form, so both
    // buffers fit this body and would be too small for a longer one in radio mode.
    std::uint8_t c_linux[32] = {};
    std::uint8_t c_android[24] = {};
    const int n_linux = veltra_linux_drv_pkt(body.data(), 16, c_linux, mode);
    const int n_android = veltra_android_drv_pkt(body.data(), 16, c_android, mode);

    const auto linux_pkt = veltra::linux_drv_pkt(body, GetParam().mode);
    const auto android_pkt = veltra::android_drv_pkt(body, GetParam().mode);
    ASSERT_TRUE(linux_pkt && android_pkt);
    EXPECT_EQ(to_hex(linux_pkt->data(), linux_pkt->size()),
              to_hex(c_linux, static_cast<std::size_t>(n_linux)));
    EXPECT_EQ(to_hex(android_pkt->data(), android_pkt->size()),
              to_hex(c_android, static_cast<std::size_t>(n_android)));
}

INSTANTIATE_TEST_SUITE_P(CppInterface, PacketMode, testing::ValuesIn(kModes),
                         veltra::test::CaseName{});

// Checks against fixed bytes. The comparison with the C functions above would not notice a change
// that alters both sides alike.
TEST(CppInterface, RadioPacketOfAKnownBody) {
    const Bytes body = hex("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
    const auto pkt = veltra::linux_drv_pkt(body, veltra::PacketMode::radio);
    ASSERT_TRUE(pkt);
    EXPECT_EQ(to_hex(pkt->data(), pkt->size()), to_hex(hex("1F 02 01 1A FF FF F0 FF 6D B6 43 68 "
                                                           "93 1D 53 32 DA B9 9C 0D 22 CC 33 F5 "
                                                           "7B A8 F8 58 66 C0 9E AC")));
}

TEST(CppInterface, PacketsRefuseBodiesTheirModeCannotCarry) {
    veltra::Result<veltra::Frame> long_frame = veltra::Frame{};
    capture_stdout([&] { long_frame = veltra::device_control(1, data(1), PayloadLength::long18); });
    // The 22 bytes are 4 of header and 18 of payload. This also shows that the call succeeded, as
    // the frame it replaces was empty.
    ASSERT_EQ(long_frame->size(), 22u);
    // Radio mode refuses the long frame in both forms, while the marker mode carries it.
    EXPECT_FALSE(veltra::linux_drv_pkt(*long_frame, veltra::PacketMode::radio));
    EXPECT_FALSE(veltra::android_drv_pkt(*long_frame, veltra::PacketMode::radio));
    EXPECT_TRUE(veltra::android_drv_pkt(*long_frame, veltra::PacketMode::marker_a55a));

    // 272 bytes would reach the library as a body of 16.
    const std::array<std::uint8_t, 272> oversized = {};
    // 272 is 256 + 16, so the size has to be checked before it is narrowed to the 8-bit length of
    // the C function.
    const auto cut = veltra::linux_drv_pkt(oversized, veltra::PacketMode::radio);
    ASSERT_FALSE(cut) << "wrapped as " << cut->size() << " bytes";
    EXPECT_EQ(cut.error(), veltra::Error::params);
    // One byte more than the 22 accepted above.
    EXPECT_FALSE(
        veltra::android_drv_pkt(std::span(oversized).first(23), veltra::PacketMode::marker_a55a));
}

// ---- Reports -----------------------------------------------------------------

// A device control frame, encoded, wrapped and decoded back, with the report
// of both decode forms.
struct RoundTrip {
    const char *name;
    PayloadLength length;
    veltra::PacketMode mode;
};

// The long payload is paired with a marker mode because radio mode does not take 22 bytes.
const RoundTrip kRoundTrips[] = {
    {"radio_frame", PayloadLength::short12, veltra::PacketMode::radio},
    {"device_data", PayloadLength::long18, veltra::PacketMode::marker_a55a},
};

class DecodeRoundTrip : public testing::TestWithParam<RoundTrip> {
  protected:
    // Sending and decoding share the key set here, so both halves of the trip have to run between
    // SetUp and TearDown.
    void SetUp() override { veltra::variable_init(kTestKey, true); }
    void TearDown() override { veltra::variable_init(kTestKey, false); }
};

TEST_P(DecodeRoundTrip, GivesTheCommandsReport) {
    const std::uint8_t on[] = {0x01};
    // If encoding fails, the packet keeps this error and the assertion after the capture stops the
    // test.
    veltra::Result<veltra::AndroidPacket> pkt = veltra::Error::params;
    capture_stdout([&] {
        const auto frame = veltra::device_control(0x0123, on, GetParam().length);
        if (frame) pkt = veltra::android_drv_pkt(*frame, GetParam().mode);
    });
    ASSERT_TRUE(pkt);
    // 291 is 0x0123, the address of the call, and "01" is its data byte in hex.
    const std::string expected = R"({"type":5,"subType":2,"addr":291,"command":"01"})";

    // The identifier is passed apart from the data here, as a scan record may deliver it.
    const veltra::Report apart = veltra::decode(0xFFF0, *pkt);
    EXPECT_EQ(apart.text(), expected);

    // The same packet with the identifier in front as F0 FF; it must give the same report.
    Bytes whole = hex("f0 ff");
    whole.insert(whole.end(), pkt->begin(), pkt->end());
    const veltra::Report joined = veltra::decode(whole);
    EXPECT_EQ(joined.text(), expected);

    // The identifier goes low byte first: swapped, it is no longer 0xFFF0.
    EXPECT_FALSE(veltra::decode(0xF0FF, *pkt));
}

INSTANTIATE_TEST_SUITE_P(CppInterface, DecodeRoundTrip, testing::ValuesIn(kRoundTrips),
                         veltra::test::CaseName{});

TEST(CppInterface, DecodeOfNothingIsAnEmptyReport) {
    const std::array<std::uint8_t, 40> too_long = {};
    // Covers both decode forms, each with nothing and with too much data: 40 bytes with the
    // identifier included, and 28 bytes with it apart.
    for (const veltra::Report &r :
         {veltra::decode({}), veltra::decode(0xFFF0, {}), veltra::decode(too_long),
          veltra::decode(0xFFF0, std::span(too_long).first(28))}) {
        EXPECT_FALSE(r);
        // An empty report gives a null pointer, not an empty string, so a caller has to test the
        // report before printing it; text() may be used without a test.
        EXPECT_EQ(r.c_str(), nullptr);
        EXPECT_TRUE(r.text().empty());
    }
}

// Release functions that record what they were given.
std::vector<void *> g_released;
// Notes the address before the memory goes back, so the tests can compare which text was released
// and how often.
void record_release(void *p) {
    g_released.push_back(p);
    std::free(p);
}

// The copy comes from malloc because the release functions call free. The length includes the
// terminating null, and the caller owns the result.
char *copy_text(const char *text) {
    const std::size_t n = std::strlen(text) + 1;
    auto *p = static_cast<char *>(std::malloc(n));
    std::memcpy(p, text, n);
    return p;
}

TEST(CppInterface, ReportReleasesItsTextOnceWithItsFunction) {
    // The list is global and may hold entries from an earlier run of the test.
    g_released.clear();
    char *text = copy_text("{}");
    {
        veltra::Report first(text, record_release);
        // Ownership moves with the text and the release function, and nothing is released. The
        // first report is left empty, so its destructor has nothing to give back.
        veltra::Report second = std::move(first);
        EXPECT_FALSE(first); // NOLINT: moved from on purpose
        EXPECT_EQ(second.c_str(), text);
        veltra::Report third(copy_text("[]"), record_release);
        // The target must release what it holds before it takes over the new text, or "[]" would
        // be lost.
        third = std::move(second); // releases "[]"
        ASSERT_EQ(g_released.size(), 1u);
        EXPECT_EQ(third.text(), "{}");
    }
    // At the end of the block three reports are destroyed but only the last owner releases: "[]"
    // and text make two entries in total.
    ASSERT_EQ(g_released.size(), 2u);
    EXPECT_EQ(g_released[1], text);

    // A report may be built on a null text; it then counts as empty even though it has a release
    // function.
    veltra::Report empty(nullptr, record_release);
    EXPECT_FALSE(empty);
    { veltra::Report by_default(copy_text("{}"), nullptr); } // free(), as the sanitizers check
    // Still two: with a null release function the text went to free() directly and record_release
    // was not called.
    EXPECT_EQ(g_released.size(), 2u);
}

// Hooks that count what the library allocates through them.
int g_outstanding = 0;
// The counter rises with each allocation and falls with each release, so it shows how many are
// still held.
void *counting_malloc(std::size_t size) {
    ++g_outstanding;
    return std::malloc(size);
}
void counting_free(void *p) {
    // Freeing null is allowed and has no allocation to match, so it must not lower the count.
    if (p != nullptr) --g_outstanding;
    std::free(p);
}

TEST(CppInterface, DecodeWithTheCallersHooks) {
    // The radio frame path always descrambles, so the sender scrambles.
    veltra::variable_init(kTestKey, true);
    const std::uint8_t on[] = {0x01};
    veltra::Result<veltra::AndroidPacket> pkt = veltra::Error::params;
    capture_stdout([&] {
        if (const auto frame = veltra::device_control(0x0123, on)) {
            pkt = veltra::android_drv_pkt(*frame, veltra::PacketMode::radio);
        }
    });
    ASSERT_TRUE(pkt);

    HXJSON_Hooks hooks = {counting_malloc, counting_free};
    // The hooks are installed before decoding, so that the report's text comes from
    // counting_malloc and can be returned through counting_free.
    HXJSON_InitHooks(&hooks);
    g_outstanding = 0;
    {
        // The release function has to match the allocation hook. With another one the text would
        // be freed without being counted, and the last check would fail.
        const veltra::Report report = veltra::decode(0xFFF0, *pkt, counting_free);
        EXPECT_TRUE(report);
        // The report is still alive here and holds its text, which proves that the hooks were used
        // at all.
        EXPECT_GT(g_outstanding, 0);
    }
    // With the report gone the balance is zero: decoding has also returned whatever it allocated
    // on the way.
    EXPECT_EQ(g_outstanding, 0);
    // The hooks are global, so the counting pair is taken out again for the tests that follow.
    HXJSON_InitHooks(nullptr);
    veltra::variable_init(kTestKey, false);
}

// Runs the rows of the table through encoding and both packet forms and requires that operator new
// is not called on the way.
TEST(CppInterface, SendSideAllocatesNothing) {
    veltra::variable_init(kTestKey, true);
    std::size_t news = 0;
    std::size_t frames = 0;
    capture_stdout([&] {
        // Read inside the capture, after it has started, so that allocations made to set it up are
        // not counted.
        const std::size_t before = g_news;
        for (const Row &row : kRows) {
            const auto frame = row.cpp();
            // The marker modes are used because some rows produce 22-byte frames, which radio mode
            // refuses.
            if (frame && veltra::android_drv_pkt(*frame, veltra::PacketMode::marker_a55a) &&
                veltra::linux_drv_pkt(*frame, veltra::PacketMode::marker_5aa5)) {
                ++frames;
            }
        }
        // Taken before the capture ends, since building the captured text may allocate.
        news = g_news - before;
    });
    veltra::variable_init(kTestKey, false);
    // A refused call could pass the allocation check without doing any work, so each row must have
    // produced a frame and both packets.
    EXPECT_EQ(frames, std::size(kRows));
    EXPECT_EQ(news, 0u);
}

} // namespace
