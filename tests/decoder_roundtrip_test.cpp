// Round trips across the library: a command's body frame, wrapped by a driver
// packet and received behind the company identifier, decodes to the report
// of that command.
#include "support/capture_stdout.hpp"
#include "support/cases.hpp"
#include "support/hex.hpp"
#include "support/reports.hpp"

#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using veltra::test::Bytes;
using veltra::test::capture_stdout;
using veltra::test::concat;
using veltra::test::hex;
using veltra::test::text_of;
using veltra::test::to_hex;

namespace {

// The intake descrambles with the installed network key, so the key must still be the one the
// frame was built with.
std::string decode(const Bytes &in) {
    return text_of(veltra_upload_parse(in.data(), static_cast<int>(in.size())));
}

const Bytes kCompanyId = hex("f0 ff");

// What an Android host receives as manufacturer data for a driver packet.
Bytes android_received(const Bytes &body, std::uint8_t pkt_mode) {
    std::uint8_t out[24] = {};
    // A 16-byte body in radio mode and a 22-byte body behind a marker both fill the 24 bytes,
    // which gives 26 with the identifier.
    const int n =
        veltra_android_drv_pkt(body.data(), static_cast<std::uint8_t>(body.size()), out, pkt_mode);
    return concat(kCompanyId, Bytes(out, out + n));
}

// The Linux advertising data carries the company identifier itself, behind
// the flags structure and the manufacturer structure's length and type.
Bytes linux_received(const Bytes &body, std::uint8_t pkt_mode) {
    std::uint8_t out[32] = {};
    const int n =
        veltra_linux_drv_pkt(body.data(), static_cast<std::uint8_t>(body.size()), out, pkt_mode);
    // Six bytes come before the company identifier, so a full packet of 32 leaves the 26 the
    // intake takes. A count of 6 or less yields an empty input, which decodes to "null" and fails
    // the comparison instead of reading a bad range.
    return n > 6 ? Bytes(out + 6, out + n) : Bytes{};
}

// Random network keys, the same on every run.
std::vector<std::array<std::uint8_t, 4>> random_keys() {
    // The fixed seed makes a failure repeatable. The distribution's results may differ between
    // standard libraries, which is a reason to print the key with each failure instead of counting
    // on its position.
    std::mt19937 generator(0x7e1a);
    // Draws int values because the standard does not allow an 8-bit type here; 0 to 255 covers
    // each byte value.
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::array<std::uint8_t, 4>> keys(6);
    for (auto &key : keys) {
        for (auto &b : key)
            b = static_cast<std::uint8_t>(byte(generator));
    }
    return keys;
}

using Command = std::function<int(std::uint8_t *out, std::uint32_t out_len, std::uint8_t)>;

// A command's body frame (16 bytes for a short payload, 22 for a long one).
Bytes frame_of(const Command &command, std::uint8_t long_payload) {
    // Room for the longest frame, 4 header bytes and 18 of payload, with 2 to spare.
    std::uint8_t out[24] = {};
    int n = 0;
    // Whatever the command prints is captured and dropped, which keeps it out of the test log. The
    // count comes back through the reference.
    capture_stdout([&] { n = command(out, sizeof out, long_payload); });
    // A count of 0 or below becomes an empty frame, which callers must check for before wrapping
    // it.
    return n > 0 ? Bytes(out, out + n) : Bytes{};
}

// There is no SetUp: each test installs the keys it needs, and TearDown zeroes the shared key even
// after a failed assertion.
class RoundTrip : public testing::Test {
  protected:
    void TearDown() override {
        const std::uint8_t zero[4] = {};
        veltra_variable_init(zero, 0);
    }
};

struct CommandRow {
    const char *name;
    Command command;
    // One text serves both payload lengths and all carriers, since neither changes what the
    // command says.
    std::string report;
};

// A failing row names itself.
void PrintTo(const CommandRow &row, std::ostream *os) {
    *os << row.name;
}

// Takes the parameter through WithParamInterface, because RoundTrip already derives from
// testing::Test.
class Commands : public RoundTrip, public testing::WithParamInterface<CommandRow> {};

TEST_P(Commands, DecodeBackFromEveryCarrier) {
    for (const auto &key : random_keys()) {
        // Must come before frame_of, as the command scrambles with the installed key and decode
        // descrambles with it.
        veltra_variable_init(key.data(), 1);
        const std::string key_hex = to_hex(key.data(), key.size());

        const Bytes short_frame = frame_of(GetParam().command, 0);
        // A short frame is 4 header bytes and 12 of payload. The assertion stops the test here,
        // since a frame of another size would not fit the layouts below.
        ASSERT_EQ(short_frame.size(), 16u);
        EXPECT_EQ(decode(android_received(short_frame, VELTRA_PKT_RADIO)), GetParam().report)
            << "radio frame, key " << key_hex;
        EXPECT_EQ(decode(linux_received(short_frame, VELTRA_PKT_RADIO)), GetParam().report)
            << "Linux radio frame, key " << key_hex;
        // The frame comes out of the command already scrambled, so putting the identifier in front
        // is enough to make the 18 bytes of V1.
        EXPECT_EQ(decode(concat(kCompanyId, short_frame)), GetParam().report)
            << "V1, key " << key_hex;

        const Bytes long_frame = frame_of(GetParam().command, 1);
        // A long frame has 18 payload bytes. With a 2-byte marker and the identifier it reaches
        // 26, the same length as the radio frame above.
        ASSERT_EQ(long_frame.size(), 22u);
        EXPECT_EQ(decode(android_received(long_frame, VELTRA_PKT_A55A)), GetParam().report)
            << "marker a5 5a, key " << key_hex;
        EXPECT_EQ(decode(linux_received(long_frame, VELTRA_PKT_A55A)), GetParam().report)
            << "Linux marker a5 5a, key " << key_hex;
        // The other marker is no layout of the intake.
        EXPECT_EQ(decode(android_received(long_frame, VELTRA_PKT_5AA5)), "null")
            << "marker 5a a5, key " << key_hex;
    }
}

// Kept at namespace scope so that the command lambdas can use them without capturing anything.
const Bytes kData1 = hex("01");
const Bytes kData4 = hex("de ad be ef");

// Several values are wider than their fields. An address keeps 12 bits, so 0xfabc becomes 0xabc,
// or 2748. A scene keeps 24 bits, so 0xff010203 becomes 0x010203, or 66051. The group row passes 2
// of the 4 data bytes and reports just "dead".
INSTANTIATE_TEST_SUITE_P(
    Library, Commands,
    testing::Values(
        CommandRow{"device_control",
                   [](std::uint8_t *out, std::uint32_t len, std::uint8_t long_payload) {
                       return veltra_device_control(0x0123, kData1.data(), 1, out, len,
                                                    static_cast<std::uint8_t>(long_payload));
                   },
                   R"({"type":5,"subType":2,"addr":291,"command":"01"})"},
        CommandRow{"device_control_top_bits_dropped",
                   [](std::uint8_t *out, std::uint32_t len, std::uint8_t long_payload) {
                       return veltra_device_control(0xfabc, kData4.data(), 4, out, len,
                                                    static_cast<std::uint8_t>(long_payload));
                   },
                   R"({"type":5,"subType":2,"addr":2748,"command":"deadbeef"})"},
        CommandRow{"device_control_no_data",
                   [](std::uint8_t *out, std::uint32_t len, std::uint8_t long_payload) {
                       return veltra_device_control(0x0005, kData1.data(), 0, out, len,
                                                    static_cast<std::uint8_t>(long_payload));
                   },
                   R"({"type":5,"subType":2,"addr":5,"command":""})"},
        CommandRow{"group_control",
                   [](std::uint8_t *out, std::uint32_t len, std::uint8_t long_payload) {
                       return veltra_group_control(7, 0x1234, kData4.data(), 2, out, len,
                                                   static_cast<std::uint8_t>(long_payload));
                   },
                   R"({"type":5,"subType":3,"devType":4660,"groupId":7,"command":"dead"})"},
        CommandRow{"group_control_no_data",
                   [](std::uint8_t *out, std::uint32_t len, std::uint8_t long_payload) {
                       return veltra_group_control(255, 0xffff, kData4.data(), 0, out, len,
                                                   static_cast<std::uint8_t>(long_payload));
                   },
                   R"({"type":5,"subType":3,"devType":65535,"groupId":255,"command":""})"},
        CommandRow{"scene_control",
                   [](std::uint8_t *out, std::uint32_t len, std::uint8_t long_payload) {
                       return veltra_scene_control(0x123456, out, len, long_payload);
                   },
                   R"({"type":5,"subType":11,"sceneId":1193046})"},
        CommandRow{"scene_control_top_byte_dropped",
                   [](std::uint8_t *out, std::uint32_t len, std::uint8_t long_payload) {
                       return veltra_scene_control(0xff010203, out, len, long_payload);
                   },
                   R"({"type":5,"subType":11,"sceneId":66051})"}),
    veltra::test::CaseName{});

// Control data of every length: the report holds what the payload carries.
TEST_F(RoundTrip, ControlDataOfEveryLength) {
    // One key is enough here, since this test varies the length and Commands already varies the
    // key.
    veltra_variable_init(random_keys()[0].data(), 1);
    const Bytes data = hex("a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af b0");
    for (int len = 0; len <= 16; ++len) {
        for (const int long_payload : {0, 1}) {
            const Bytes device = frame_of(
                [&](std::uint8_t *out, std::uint32_t out_len, std::uint8_t lp) {
                    return veltra_device_control(0x0201, data.data(), len, out, out_len, lp);
                },
                static_cast<std::uint8_t>(long_payload));
            const Bytes group = frame_of(
                [&](std::uint8_t *out, std::uint32_t out_len, std::uint8_t lp) {
                    return veltra_group_control(3, 0x0102, data.data(), len, out, out_len, lp);
                },
                static_cast<std::uint8_t>(long_payload));
            // A long payload has room for 16 bytes of device data and 14 of group
            // data, a short one for 10 and 8; the length nibble wraps at 16.
            const int device_shown = len >= 15 ? 0 : std::min(len, long_payload != 0 ? 16 : 10);
            const std::string row =
                "len " + std::to_string(len) + (long_payload != 0 ? " long" : " short");
            // Picks the carrier by frame size: 22 bytes go behind the a5 5a marker, 16 bytes into
            // a radio frame.
            const auto carried = [&](const Bytes &frame) {
                return long_payload != 0 ? android_received(frame, VELTRA_PKT_A55A)
                                         : android_received(frame, VELTRA_PKT_RADIO);
            };
            // An empty frame means the command produced nothing for this length, so there is no
            // report to compare.
            if (!device.empty()) {
                EXPECT_EQ(decode(carried(device)),
                          R"({"type":5,"subType":2,"addr":513,"command":")" +
                              to_hex(data.data(), static_cast<std::size_t>(device_shown)) + "\"}")
                    << row;
            }
            if (!group.empty()) {
                // A group command counts three more bytes in its nibble, for device type and
                // group, so it wraps two lengths earlier than a device command: 13 gives 16,
                // stored as 0, and 16 gives 19, stored as 3, which again leaves no data.
                const int group_shown = len >= 13 ? 0 : std::min(len, long_payload != 0 ? 14 : 8);
                EXPECT_EQ(decode(carried(group)),
                          R"({"type":5,"subType":3,"devType":258,"groupId":3,"command":")" +
                              to_hex(data.data(), static_cast<std::size_t>(group_shown)) + "\"}")
                    << row;
            }
        }
    }
}

// A body frame of each header type, as a radio frame and as V1 input.
TEST_F(RoundTrip, RadioFrameAndV1AgreeForEveryTypeButRequests) {
    struct TypeRow {
        std::uint8_t type;
        const char *payload;
        // False for the types whose frames are accepted but give "{}", although the payload would
        // be a device control under type 5.
        bool reports_something;
    };
    const TypeRow rows[] = {
        {0, "32 10 aa bb 00 00 00 00 00 00 00 00", false},
        {1, "11 22 33 44 55 66 34 12 de ad be ef", true},
        {2, "32 10 aa bb 00 00 00 00 00 00 00 00", false},
        {3, "04 10 02 01 02 05 03 00 00 00 04 00", true},
        {4, "34 00 8a 01 64 bd 16 45 f6 e2 1a 00", true},
        {5, "32 10 aa bb 00 00 00 00 00 00 00 00", true},
        {6, "32 10 aa bb 00 00 00 00 00 00 00 00", false},
        {7, "32 10 aa bb 00 00 00 00 00 00 00 00", false},
    };
    for (const auto &key : random_keys()) {
        veltra_variable_init(key.data(), 1);
        for (const TypeRow &r : rows) {
            // Built anew for each row, so nothing the packaging does to the buffer carries over to
            // the next key or type.
            Bytes payload = hex(r.payload);
            std::uint8_t out[16];
            capture_stdout([&] {
                package_ble_veltra_body(r.type, 0x5, 0x42, key[3], 1, payload.data(), 12, out,
                                        global_keys, 1);
            });
            const Bytes body(out, out + 16);
            // Both inputs wrap the same scrambled 16 bytes, so a difference between the two
            // reports can come only from how the intake treats each layout.
            const std::string radio = decode(android_received(body, VELTRA_PKT_RADIO));
            const std::string v1 = decode(concat(kCompanyId, body));
            // Requires "{}" for exactly the rows marked as reporting nothing. A "null" there fails
            // as well, so those frames must pass their checksum.
            EXPECT_EQ(radio == "{}", !r.reports_something) << int{r.type} << " " << radio;
            if (r.type == 1) {
                // V1 takes a request's payload as sent in the clear; this one was not.
                EXPECT_NE(v1, radio) << to_hex(key.data(), 4);
            } else {
                // For the other seven types both layouts descramble the payload with the network
                // key, so the texts must be equal, "{}" included.
                EXPECT_EQ(v1, radio) << int{r.type} << " " << to_hex(key.data(), 4);
            }
        }
    }
}

} // namespace
