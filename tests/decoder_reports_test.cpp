// Reports of descrambled body frames (analyzeHarbexProtocol).
#include "support/capture_stdout.hpp"
#include "support/cases.hpp"
#include "support/hex.hpp"
#include "support/reports.hpp"

#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

using veltra::test::body;
using veltra::test::Bytes;
using veltra::test::capture_stdout;
using veltra::test::hex;
using veltra::test::text_of;

namespace {

// Decodes a frame held in a heap block of exactly its size, so that the
// sanitizer build catches any read past the payload.
std::string decode(const Bytes &frame) {
    // The frame must hold at least its 4 header bytes, since the payload pointer and length are
    // taken from behind them.
    auto block = std::make_unique<std::uint8_t[]>(frame.size());
    std::copy(frame.begin(), frame.end(), block.get());
    return text_of(analyzeHarbexProtocol(block.get(), block.get() + 4,
                                         static_cast<int>(frame.size()) - 4, global_keys));
}

// Each timer is 3 bytes read low byte first: bit 0 is enable, bits 1 to 6 the start minute, 7 to
// 12 the end minute, 13 to 17 the start hour and 18 to 22 the end hour. So bd 16 45 is 0x4516bd,
// which gives 1, 30, 45, 8 and 17, printed as 08:30 to 17:45. In the same way f6 e2 1a gives a
// disabled 23:59 to 06:05.
const char *const kTimers = R"("timers":[{"enable":1,"start":"08:30","end":"17:45"},)"
                            R"({"enable":0,"start":"23:59","end":"06:05"}])";

struct ReportRow {
    const char *name;
    // Four header bytes in the clear, then the payload. In the first byte, bits 4 to 6 are the
    // type and the low nibble belongs to the report: the top digit of a device address or the
    // protocol of a request. Byte 3 is the checksum.
    Bytes frame;
    // Compared as exact text, key order included. "{}" stands for a frame that passed its checksum
    // but has nothing to report, "null" for one that was rejected.
    std::string report;
};

// A failing row names itself.
void PrintTo(const ReportRow &row, std::ostream *os) {
    *os << row.name;
}

// Needs no network key set up, because the frames are already descrambled when they reach the
// decoder.
class Reports : public testing::TestWithParam<ReportRow> {};

TEST_P(Reports, DecodeToTheirText) {
    EXPECT_EQ(decode(GetParam().frame), GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Reports,
    testing::Values(
        ReportRow{"light_timer", hex("41 00 00 6e 34 00 8a 01 64 bd 16 45 f6 e2 1a 00"),
                  std::string(R"({"type":3,"subType":10,"addr":308,"onoff":1,"out_bri":100,)") +
                      kTimers + "}"},
        ReportRow{"scene_timer", body(0x41, "34 00 9d 01 02 07 bd 16 45 f6 e2 1a"),
                  std::string(R"({"type":3,"subType":13,"addr":308,"onoff":1,)") +
                      R"("out_sceneId":131079,)" + kTimers + "}"},
        ReportRow{"version", hex("35 00 00 5a 04 10 02 01 02 05 03 00 00 00 04 00"),
                  R"({"type":3,"subType":4,"addr":1296,"roomId":2,"version":"1.2.4.3.5"})"},
        ReportRow{"version_wide_fields", body(0x30, "f4 ff 07 ff 80 09 78 56 34 12 cd ab"),
                  R"({"type":3,"subType":4,"addr":255,"roomId":7,)"
                  R"("version":"255.128.43981.305419896.9"})"},
        ReportRow{"version_other_opcode", body(0x35, "05 10 02 01 02 05 03 00 00 00 04 00"), "{}"},
        ReportRow{"state_opcode_0", body(0x40, "05 00 30 aa bb cc 00 00 00 00 00 00"),
                  R"({"type":3,"subType":0,"addr":5,"command":"aabbcc"})"},
        ReportRow{"state_opcode_11", body(0x41, "34 99 8b 01 02 03 04 05 06 07 08 09"),
                  R"({"type":3,"subType":11,"addr":308,"command":"0102030405060708"})"},
        ReportRow{"timer_opcode_wrong_length_nibble",
                  body(0x41, "34 00 7a 01 64 bd 16 45 f6 e2 1a 00"), "{}"},
        ReportRow{"state_other_opcode", body(0x41, "34 00 8c 01 64 bd 16 45 f6 e2 1a 00"), "{}"},
        ReportRow{"scene_control", body(0x50, "3b 01 02 03 00 00 00 00 00 00 00 00"),
                  R"({"type":5,"subType":11,"sceneId":66051})"},
        ReportRow{"device_control", body(0x52, "32 10 aa bb 00 00 00 00 00 00 00 00"),
                  R"({"type":5,"subType":2,"addr":528,"command":"aabb"})"},
        ReportRow{"device_control_flag_bit_ignored",
                  body(0xd2, "32 10 aa bb 00 00 00 00 00 00 00 00"),
                  R"({"type":5,"subType":2,"addr":528,"command":"aabb"})"},
        ReportRow{"device_control_no_command", body(0x52, "02 10 aa bb 00 00 00 00 00 00 00 00"),
                  R"({"type":5,"subType":2,"addr":528,"command":""})"},
        ReportRow{"group_control", body(0x50, "53 34 12 07 aa bb 00 00 00 00 00 00"),
                  R"({"type":5,"subType":3,"devType":4660,"groupId":7,"command":"aabb"})"},
        ReportRow{"group_control_no_command", body(0x50, "33 34 12 07 aa bb 00 00 00 00 00 00"),
                  R"({"type":5,"subType":3,"devType":4660,"groupId":7,"command":""})"},
        ReportRow{"group_control_nibble_below_header",
                  body(0x50, "13 34 12 07 aa bb 00 00 00 00 00 00"),
                  R"({"type":5,"subType":3,"devType":4660,"groupId":7,"command":""})"},
        ReportRow{"command_other_opcode", body(0x51, "21 10 aa 00 00 00 00 00 00 00 00 00"), "{}"},
        ReportRow{"discovery_short", body(0x13, "11 22 33 44 55 66 34 12 de ad be ef"),
                  R"({"type":1,"subType":0,"did":"112233445566","devType":4660,)"
                  R"("key":"deadbeef","protocol":3,"cnt":1})"},
        ReportRow{"discovery_long",
                  body(0x9f, "11 22 33 44 55 66 34 12 de ad be ef 05 01 02 03 04 05"),
                  R"({"type":1,"subType":0,"did":"112233445566","devType":4660,)"
                  R"("key":"deadbeef","protocol":15,"cnt":5})"},
        ReportRow{"discovery_13_bytes", body(0x10, "11 22 33 44 55 66 34 12 de ad be ef 09"),
                  R"({"type":1,"subType":0,"did":"112233445566","devType":4660,)"
                  R"("key":"deadbeef","protocol":0,"cnt":9})"},
        // Payloads that would be a device control report under type 5.
        ReportRow{"type_0", body(0x02, "32 10 aa bb 00 00 00 00 00 00 00 00"), "{}"},
        ReportRow{"type_2", body(0x22, "32 10 aa bb 00 00 00 00 00 00 00 00"), "{}"},
        ReportRow{"type_6", body(0x62, "32 10 aa bb 00 00 00 00 00 00 00 00"), "{}"},
        ReportRow{"type_7", body(0xf2, "32 10 aa bb 00 00 00 00 00 00 00 00"), "{}"}),
    veltra::test::CaseName{});

// Lengths that a frame's own nibble names past a 12-byte payload stop at its end.
INSTANTIATE_TEST_SUITE_P(
    CountsPastThePayload, Reports,
    testing::Values(ReportRow{"state_nibble_15", body(0x40, "05 00 f0 01 02 03 04 05 06 07 08 09"),
                              R"({"type":3,"subType":0,"addr":5,"command":"010203040506070809"})"},
                    ReportRow{"group_nibble_15", body(0x50, "f3 34 12 07 01 02 03 04 05 06 07 08"),
                              R"({"type":5,"subType":3,"devType":4660,"groupId":7,)"
                              R"("command":"0102030405060708"})"},
                    ReportRow{
                        "device_nibble_15", body(0x50, "f2 10 01 02 03 04 05 06 07 08 09 0a"),
                        R"({"type":5,"subType":2,"addr":16,"command":"0102030405060708090a"})"},
                    ReportRow{"device_nibble_15_long",
                              body(0x50, "f2 10 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"),
                              R"({"type":5,"subType":2,"addr":16,)"
                              R"("command":"0102030405060708090a0b0c0d0e"})"}),
    veltra::test::CaseName{});

// Direct callers may pass payloads shorter than a report's fixed fields.
INSTANTIATE_TEST_SUITE_P(
    ShortPayloads, Reports,
    testing::Values(
        ReportRow{"version_5_bytes", body(0x30, "04 10 02 01 02"), "{}"},
        ReportRow{"version_11_bytes", body(0x30, "04 10 02 01 02 05 03 00 00 00 04"), "{}"},
        ReportRow{"light_timer_10_bytes", body(0x41, "34 00 8a 01 64 bd 16 45 f6 e2"), "{}"},
        ReportRow{"scene_timer_11_bytes", body(0x41, "34 00 9d 01 02 07 bd 16 45 f6 e2"), "{}"},
        ReportRow{"state_2_bytes", body(0x40, "05 00"), "{}"},
        ReportRow{"state_command_cut", body(0x40, "05 00 30 aa"),
                  R"({"type":3,"subType":0,"addr":5,"command":"aa"})"},
        ReportRow{"scene_control_3_bytes", body(0x50, "3b 01 02"), "{}"},
        ReportRow{"group_control_3_bytes", body(0x50, "53 34 12"), "{}"},
        ReportRow{"device_control_1_byte", body(0x50, "32"), "{}"},
        ReportRow{"command_empty", body(0x50, ""), "{}"},
        ReportRow{"unused_type_empty", body(0x70, ""), "{}"}),
    veltra::test::CaseName{});

// A flipped bit can turn the frame into another type or command, so the sum has to catch it before
// any report is made. The closing 11 appears in no report, yet changing it must give null too.
TEST(ReportChecksum, AnyOneBitChangeOfTheCoveredBytesGivesNull) {
    const Bytes good = body(0x52, "32 10 aa bb 00 00 00 00 00 00 00 11");
    // Guards the loop: if the unchanged frame were already rejected, every null below would prove
    // nothing.
    ASSERT_NE(decode(good), "null");
    for (std::size_t byte = 0; byte < good.size(); ++byte) {
        // Byte 3 holds the sum itself and is not part of what the sum covers. That leaves 15 bytes
        // of 8 bits, or 120 changed frames.
        if (byte == 3) continue;
        for (int bit = 0; bit < 8; ++bit) {
            Bytes bad = good;
            bad[byte] ^= static_cast<std::uint8_t>(1u << bit);
            EXPECT_EQ(decode(bad), "null") << "byte " << byte << " bit " << bit;
        }
    }
}

// Types 0, 2, 6 and 7 have no report, but the checksum is still tested first: a good frame gives
// "{}", and a frame with one bit of its sum flipped gives "null".
TEST(ReportChecksum, UnusedTypesNeedItToo) {
    for (const int lead : {0x00, 0x20, 0x60, 0x70}) {
        Bytes frame = body(static_cast<std::uint8_t>(lead), "00 00 00 00 00 00 00 00 00 00 00 00");
        EXPECT_EQ(decode(frame), "{}") << lead;
        frame[3] ^= 1;
        EXPECT_EQ(decode(frame), "null") << lead;
    }
}

TEST(DiscoveryRequest, ShortPayloadLogsAndReportsNothing) {
    for (const int len : {11, 1, 0}) {
        Bytes frame = body(0x10, "11 22 33 44 55 66 34 12 de ad be");
        // Cuts the 11-byte payload down to the wanted length; at 0 only the 4 header bytes remain.
        frame.resize(4 + static_cast<std::size_t>(len));
        // Redone after the cut, because the old sum belongs to the longer frame and would make the
        // report "null" instead of "{}".
        frame[3] = hx_ble_veltra_checksum(frame.data(), static_cast<int>(frame.size()));
        std::string report;
        const std::string out = capture_stdout([&] { report = decode(frame); });
        EXPECT_EQ(report, "{}") << len;
        // The text is compared whole, so the message has to appear once and without a line end. It
        // names 12 as the shortest payload of a request.
        EXPECT_EQ(out, "analyze BLE_VELTRA_TYPE_DISCOVER_REQ: payload len " + std::to_string(len) +
                           ", hope 12!");
    }
}

// The varied byte is the twelfth, which is the last byte of the key. It must not be taken for the
// count, which exists only from a thirteenth byte on.
TEST(DiscoveryRequest, CountIsOneForEveryShortPayload) {
    for (const char *tail : {"00", "ff", "07"}) {
        const Bytes frame = body(0x10, std::string("11 22 33 44 55 66 34 12 de ad be ") + tail);
        EXPECT_NE(decode(frame).find(R"("cnt":1})"), std::string::npos) << tail;
    }
}

// Each call spoils one argument and keeps the others valid, so each null result has one possible
// cause.
TEST(ReportArguments, NullPointersAndNegativeLengthsGiveNull) {
    const Bytes frame = body(0x52, "32 10 aa bb 00 00 00 00 00 00 00 00");
    EXPECT_EQ(text_of(analyzeHarbexProtocol(nullptr, frame.data() + 4, 12, global_keys)), "null");
    EXPECT_EQ(text_of(analyzeHarbexProtocol(frame.data(), nullptr, 12, global_keys)), "null");
    EXPECT_EQ(text_of(analyzeHarbexProtocol(frame.data(), frame.data() + 4, -1, global_keys)),
              "null");
    // keys plays no part.
    EXPECT_EQ(text_of(analyzeHarbexProtocol(frame.data(), frame.data() + 4, 12, nullptr)),
              R"({"type":5,"subType":2,"addr":528,"command":"aabb"})");
}

// Header and payload come in as separate pointers, and the checksum spans both. A decoder that ran
// on from the header to find the payload would leave the 4-byte block, which the sanitizer build
// reports.
TEST(ReportArguments, PayloadAwayFromItsHeaderIsReadWhereItLies) {
    const Bytes frame = body(0x52, "32 10 aa bb 00 00 00 00 00 00 00 00");
    // Two heap blocks of exactly 4 and 12 bytes: nothing is read behind the header.
    auto header = std::make_unique<std::uint8_t[]>(4);
    auto payload = std::make_unique<std::uint8_t[]>(12);
    std::copy(frame.begin(), frame.begin() + 4, header.get());
    std::copy(frame.begin() + 4, frame.end(), payload.get());
    EXPECT_EQ(text_of(analyzeHarbexProtocol(header.get(), payload.get(), 12, global_keys)),
              R"({"type":5,"subType":2,"addr":528,"command":"aabb"})");
}

} // namespace
