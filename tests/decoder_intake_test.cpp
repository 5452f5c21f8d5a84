// Report intake: layouts chosen by length, unwrapping and descrambling.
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
using veltra::test::concat;
using veltra::test::hex;
using veltra::test::text_of;

namespace {

// Decodes manufacturer data held in a heap block of exactly its size.
std::string decode(const Bytes &in) {
    // An empty input still gets one byte to point at, while the length passed on stays 0.
    auto block = std::make_unique<std::uint8_t[]>(in.size() + (in.empty() ? 1 : 0));
    std::copy(in.begin(), in.end(), block.get());
    return text_of(veltra_upload_parse(block.get(), static_cast<int>(in.size())));
}

const Bytes kCompanyId = hex("f0 ff");
const Bytes kMarker = hex("a5 5a");

// Bits 4 to 6 of the first header byte hold the type, and bit 7 is masked off: 13 gives 1, a
// request, and 52 gives 5. This holds only for a frame whose header is not yet scrambled.
bool is_request(const Bytes &frame) {
    return ((frame[0] >> 4) & 7) == 1;
}

// Header with the header key; payload with the network key when asked.
Bytes scrambled(Bytes frame, bool payload) {
    // Works on its own copy, so callers can still read the clear header of theirs. The payload
    // step reads global_keys, so the key must be installed before this runs.
    hx_ble_veltra_header_encrty(frame.data(), frame.data(), 4);
    if (payload) {
        hx_ble_veltra_encrty(frame.data() + 4, frame.data() + 4, static_cast<int>(frame.size()) - 4,
                             global_keys);
    }
    return frame;
}

// The layouts, built the way a device sends them: requests carry their
// payload in the clear except inside a whitened frame.
Bytes v1_input(const Bytes &frame) {
    // Two identifier bytes and a 16-byte frame make the 18 bytes of this layout, so the payload
    // must be 12 bytes long.
    return concat(kCompanyId, scrambled(frame, !is_request(frame)));
}

// Identifier, marker and a 22-byte frame make 26 bytes, the same length as a radio frame. The
// intake therefore has to tell the two apart by content.
Bytes device_data_input(const Bytes &frame) {
    return concat(concat(kCompanyId, kMarker), scrambled(frame, !is_request(frame)));
}

Bytes whitened_device_data_input(const Bytes &frame) {
    // Fifteen filler bytes go through the whitening first, so that the marker meets the sequence
    // at the position the intake expects. They are cut off again below, leaving 24 bytes behind
    // the identifier.
    Bytes pdu(15, 0);
    pdu = concat(concat(pdu, kMarker), scrambled(frame, true));
    int state[7];
    hx_whitening_init(37, state);
    hx_whitening_encode(pdu.data(), static_cast<int>(pdu.size()), state);
    return concat(kCompanyId, Bytes(pdu.begin() + 15, pdu.end()));
}

Bytes radio_input(const Bytes &frame) {
    const Bytes body = scrambled(frame, true);
    // The 24 bytes are 6 of sync, the 16-byte body and 2 of CRC. With the identifier in front, the
    // body starts at byte 8 of the input.
    std::uint8_t out[24] = {};
    veltra_android_drv_pkt(body.data(), 16, out, VELTRA_PKT_RADIO);
    return concat(kCompanyId, Bytes(out, out + 24));
}

// Low nibble 2 is the subtype, and high nibble 3 counts one address byte and two command bytes.
// The address 528 is 0x210: its top digit comes from the low nibble of the header byte 52, the
// rest from the payload byte 10.
constexpr const char *kControl12 = "32 10 aa bb 00 00 00 00 00 00 00 00";
// The closing 33 lies beyond the two command bytes, so the report is the same as for the short
// payload.
constexpr const char *kControl18 = "32 10 aa bb 00 00 00 00 00 00 00 00 00 00 00 00 00 33";
constexpr const char *kControlReport = R"({"type":5,"subType":2,"addr":528,"command":"aabb"})";
constexpr const char *kRequest12 = "11 22 33 44 55 66 34 12 de ad be ef";
constexpr const char *kRequest18 = "11 22 33 44 55 66 34 12 de ad be ef 05 00 00 00 00 00";
// Stops before the count. A 12-byte payload has no count byte and reports 1, the 18-byte one
// reports its byte 12, which is 5.
const std::string kRequestReport = R"({"type":1,"subType":0,"did":"112233445566",)"
                                   R"("devType":4660,"key":"deadbeef","protocol":3,"cnt":)";

constexpr std::uint8_t kKey[4] = {0x3c, 0x91, 0x0e, 0x7b};
constexpr std::uint8_t kNoKey[4] = {};

// The network key is state of the library shared by the whole process. Each test gets kKey and
// leaves zeros behind, so none depends on what ran before it.
class Intake : public testing::Test {
  protected:
    void SetUp() override { veltra_variable_init(kKey, 1); }
    void TearDown() override { veltra_variable_init(kNoKey, 0); }
};

struct LayoutRow {
    const char *name;
    Bytes input;
    std::string report;
};

// A failing row names itself.
void PrintTo(const LayoutRow &row, std::ostream *os) {
    *os << row.name;
}

// WithParamInterface adds the parameter without a second testing::Test base, which Intake already
// brings along with its key.
class Layouts : public Intake, public testing::WithParamInterface<LayoutRow> {};

TEST_P(Layouts, DecodeToTheirReport) {
    EXPECT_EQ(decode(GetParam().input), GetParam().report);
}

// The payload must fit the wrapper: 12 bytes for v1_input and radio_input, 18 for the two device
// data wrappers.
struct Built {
    Bytes (*wrap)(const Bytes &);
    std::uint8_t lead;
    const char *payload;
};

// Rows are made before any test runs, so each sets the key it scrambles with.
Bytes build(Built b) {
    veltra_variable_init(kKey, 1);
    Bytes in = b.wrap(body(b.lead, b.payload));
    veltra_variable_init(kNoKey, 0);
    return in;
}

// Each layout appears once with a control frame and once with a request. A request stays in the
// clear in V1 and marked device data, but is descrambled in the whitened and radio layouts.
INSTANTIATE_TEST_SUITE_P(
    Inputs, Layouts,
    testing::Values(
        LayoutRow{"v1_control", build({v1_input, 0x52, kControl12}), kControlReport},
        LayoutRow{"v1_request_in_the_clear", build({v1_input, 0x13, kRequest12}),
                  kRequestReport + "1}"},
        LayoutRow{"device_data_control", build({device_data_input, 0x52, kControl18}),
                  kControlReport},
        LayoutRow{"device_data_request_in_the_clear", build({device_data_input, 0x13, kRequest18}),
                  kRequestReport + "5}"},
        LayoutRow{"whitened_device_data_control",
                  build({whitened_device_data_input, 0x52, kControl18}), kControlReport},
        LayoutRow{"whitened_device_data_request_descrambled",
                  build({whitened_device_data_input, 0x13, kRequest18}), kRequestReport + "5}"},
        LayoutRow{"radio_control", build({radio_input, 0x52, kControl12}), kControlReport},
        LayoutRow{"radio_request_descrambled", build({radio_input, 0x13, kRequest12}),
                  kRequestReport + "1}"}),
    veltra::test::CaseName{});

TEST_F(Intake, LengthsOtherThan18_26_29GiveNullWithoutReading) {
    // One byte of heap: the sanitizer build reports any read past it.
    auto one = std::make_unique<std::uint8_t[]>(1);
    // A correct first identifier byte lets a decoder that skipped the length test go on to byte 1,
    // which lies outside the block.
    one[0] = 0xf0;
    for (const int len : {17, 19, 25, 27, 28, 30, 1, 0, -1, -18, 255}) {
        EXPECT_EQ(text_of(veltra_upload_parse(one.get(), len)), "null") << len;
    }
    // Each direct entry point takes a single length, so 26 is wrong here and 18 is wrong in the
    // loop below.
    for (const int len : {17, 19, 26, 0, -18}) {
        EXPECT_EQ(text_of(analyzeDataV1(one.get(), len, global_keys)), "null") << len;
    }
    for (const int len : {25, 27, 18, 0, -26}) {
        EXPECT_EQ(text_of(analyzeDataV2(one.get(), len, global_keys)), "null") << len;
        EXPECT_EQ(text_of(analyzeDeviceDataV2(one.get(), len, global_keys)), "null") << len;
    }
}

TEST_F(Intake, NullDataOrKeysGiveNull) {
    const Bytes v1 = v1_input(body(0x52, kControl12));
    const Bytes v2 = radio_input(body(0x52, kControl12));
    // All lengths in this group are valid ones, so that a null result cannot come from the length
    // test.
    EXPECT_EQ(text_of(veltra_upload_parse(nullptr, 18)), "null");
    EXPECT_EQ(text_of(analyzeDataV1(nullptr, 18, global_keys)), "null");
    EXPECT_EQ(text_of(analyzeDataV2(nullptr, 26, global_keys)), "null");
    EXPECT_EQ(text_of(analyzeDeviceDataV2(nullptr, 26, global_keys)), "null");
    EXPECT_EQ(text_of(analyzeDataV1(v1.data(), 18, nullptr)), "null");
    EXPECT_EQ(text_of(analyzeDataV2(v2.data(), 26, nullptr)), "null");
    EXPECT_EQ(text_of(analyzeDeviceDataV2(v2.data(), 26, nullptr)), "null");
    // The same inputs with a key decode.
    EXPECT_EQ(text_of(analyzeDataV1(v1.data(), 18, global_keys)), kControlReport);
    EXPECT_EQ(text_of(analyzeDataV2(v2.data(), 26, global_keys)), kControlReport);
}

TEST_F(Intake, CompanyIdentifierMustBeF0FF) {
    const Bytes inputs[] = {v1_input(body(0x52, kControl12)),
                            device_data_input(body(0x52, kControl18)),
                            radio_input(body(0x52, kControl12))};
    for (const Bytes &good : inputs) {
        // Shows that the input decodes before its identifier is replaced; the null results then
        // come from the identifier alone.
        ASSERT_EQ(decode(good), kControlReport);
        for (const Bytes &id : {hex("f1 ff"), hex("f0 fe"), hex("ff f0"), hex("00 00")}) {
            Bytes bad = good;
            std::copy(id.begin(), id.end(), bad.begin());
            EXPECT_EQ(decode(bad), "null") << good.size() << " " << veltra::test::to_hex(id);
        }
    }
}

TEST_F(Intake, V1RequestPayloadIsLeftAsReceived) {
    // A request whose payload was scrambled all the same: its bytes reach the
    // report scrambled, and so does its checksum, which then fails.
    const Bytes frame = body(0x13, kRequest12);
    const Bytes sent = concat(kCompanyId, scrambled(frame, true));
    EXPECT_EQ(decode(sent), "null");
    // The same frame with its payload in the clear decodes, so the null above is due to the
    // scrambling only.
    EXPECT_EQ(decode(v1_input(frame)), kRequestReport + "1}");
}

TEST_F(Intake, MarkerInTheClearIsNeverDewhitened) {
    // De-whitened, this body would be noise and give null.
    const Bytes in = device_data_input(body(0x52, kControl18));
    EXPECT_EQ(decode(in), kControlReport);
    // analyzeDeviceDataV2 makes no test of bytes 0-3 itself.
    Bytes unmarked = in;
    // Clears identifier and marker together. The direct call still decodes, so checking these four
    // bytes is up to its caller.
    std::fill(unmarked.begin(), unmarked.begin() + 4, std::uint8_t{0});
    EXPECT_EQ(text_of(analyzeDeviceDataV2(unmarked.data(), 26, global_keys)), kControlReport);
}

TEST_F(Intake, SwappedMarkerIsNotDeviceData) {
    Bytes in = device_data_input(body(0x52, kControl18));
    in[2] = 0x5a;
    in[3] = 0xa5;
    EXPECT_EQ(decode(in), "null");
}

TEST_F(Intake, RadioFrameIgnoresCrcAndLastThreeSyncBytes) {
    const Bytes good = radio_input(body(0x52, kControl12));
    ASSERT_EQ(decode(good), kControlReport);
    struct Change {
        const char *name;
        std::size_t at;
        bool still_decoded;
    };
    // Offsets count from the start of the manufacturer data: 2 to 7 are sync, 8 to 23 the body, 24
    // and 25 the CRC. Offset 12 is the first payload byte, and damage there still gives null
    // although the CRC is ignored.
    for (const Change c :
         {Change{"crc_low", 24, true}, Change{"crc_high", 25, true}, Change{"sync_4", 5, true},
          Change{"sync_5", 6, true}, Change{"sync_6", 7, true}, Change{"sync_1", 2, false},
          Change{"sync_2", 3, false}, Change{"sync_3", 4, false}, Change{"body", 12, false}}) {
        Bytes in = good;
        in[c.at] ^= 0x5a;
        EXPECT_EQ(decode(in), c.still_decoded ? kControlReport : "null") << c.name;
    }
}

TEST_F(Intake, NetworkKeyIsReadAtEachCall) {
    const Bytes in = radio_input(body(0x52, kControl12));
    const Bytes v1 = v1_input(body(0x52, kControl12));
    // Differs from kKey in the last byte only, so all four key bytes have to count for the next
    // two results to be null.
    const std::uint8_t other[4] = {0x3c, 0x91, 0x0e, 0x7a};
    veltra_variable_init(other, 1);
    EXPECT_EQ(decode(in), "null");
    EXPECT_EQ(decode(v1), "null");
    // Keys passed to the direct entry points are the ones used.
    EXPECT_EQ(text_of(analyzeDataV2(in.data(), 26, kKey)), kControlReport);
    EXPECT_EQ(text_of(analyzeDataV1(v1.data(), 18, kKey)), kControlReport);
    // The second argument is 0 here and 1 in SetUp; decoding works after either, so it depends on
    // the key bytes alone.
    veltra_variable_init(kKey, 0);
    EXPECT_EQ(decode(in), kControlReport);
}

} // namespace
