// The gateway status report, directly and through the intake.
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

using veltra::test::Bytes;
using veltra::test::capture_stdout;
using veltra::test::hex;
using veltra::test::text_of;

namespace {

// A valid 29-byte report to vary: two identifier bytes, the checksum ac, the device type low byte
// first (34 12 is 0x1234, printed as 4660), six address bytes in printing order, state 1 at byte
// 11, error code 0 at byte 12 and a 16-byte token of zeros.
const Bytes kFirst = hex("f0 ff ac 34 12 11 22 33 44 55 66 01 00"
                         "00000000000000000000000000000000");

// kFirst with state, error code and token changed and the checksum redone.
Bytes gateway(std::uint8_t state, std::uint8_t err_code, std::string_view token_hex) {
    // The copy keeps kFirst intact for the other rows. A token shorter than 16 bytes leaves zeros
    // behind it, a longer one would run past the end of the vector.
    Bytes in = kFirst;
    in[11] = state;
    in[12] = err_code;
    const Bytes token = hex(token_hex);
    std::copy(token.begin(), token.end(), in.begin() + 13);
    // The sum comes last because it covers the 26 bytes from 3 to 28, state, error code and token
    // among them.
    in[2] = hx_sum_crc8(in.data() + 3, 26);
    return in;
}

// Goes straight to the gateway decoder, so the argument and checksum tests below do not depend on
// the intake's choice by length.
std::string decode(const Bytes &in) {
    return text_of(analyzeDataGateway(in.data(), static_cast<int>(in.size())));
}

constexpr const char *kToken = "00112233445566778899aabbccddeeff";
const std::string kHead = R"({"type":7,)";
// Left without its closing brace, since a row either ends the object here or appends the token
// first.
const std::string kTail = R"("devType":4660,"mac":"112233445566")";

struct GatewayRow {
    const char *name;
    Bytes input;
    std::string report;
};

// A failing row names itself.
void PrintTo(const GatewayRow &row, std::ostream *os) {
    *os << row.name;
}

// No network key is installed here: the gateway decoder takes only data and length.
class GatewayReports : public testing::TestWithParam<GatewayRow> {};

TEST_P(GatewayReports, DecodeToTheirText) {
    EXPECT_EQ(decode(GetParam().input), GetParam().report);
    // The intake hands every 29-byte input over unchanged.
    const Bytes &in = GetParam().input;
    EXPECT_EQ(text_of(veltra_upload_parse(in.data(), static_cast<int>(in.size()))),
              GetParam().report);
}

// The error code is a signed byte, so ff prints as -1 and 80 as -128. The token shows in the rows
// with error 0 and state 3 or 255, and stays out at state 2 or with an error set. The identifier
// rows can keep the sum ac because it starts at byte 3.
INSTANTIATE_TEST_SUITE_P(
    Inputs, GatewayReports,
    testing::Values(GatewayRow{"first", kFirst, kHead + R"("state":1,"errCode":0,)" + kTail + "}"},
                    GatewayRow{"state_2_error_minus_1", gateway(2, 0xff, ""),
                               kHead + R"("state":2,"errCode":-1,)" + kTail + "}"},
                    GatewayRow{"same_sum_without_redoing_it",
                               hex("f0 ff ac 34 12 11 22 33 44 55 66 02 ff"
                                   "00000000000000000000000000000000"),
                               kHead + R"("state":2,"errCode":-1,)" + kTail + "}"},
                    GatewayRow{"state_2_keeps_token_back", gateway(2, 0, kToken),
                               kHead + R"("state":2,"errCode":0,)" + kTail + "}"},
                    GatewayRow{"state_3_with_token", gateway(3, 0, kToken),
                               kHead + R"("state":3,"errCode":0,)" + kTail + R"(,"token":")" +
                                   kToken + "\"}"},
                    GatewayRow{"state_255_with_token", gateway(255, 0, kToken),
                               kHead + R"("state":255,"errCode":0,)" + kTail + R"(,"token":")" +
                                   kToken + "\"}"},
                    GatewayRow{"error_hides_token", gateway(3, 1, kToken),
                               kHead + R"("state":3,"errCode":1,)" + kTail + "}"},
                    GatewayRow{"error_minus_128", gateway(9, 0x80, kToken),
                               kHead + R"("state":9,"errCode":-128,)" + kTail + "}"},
                    GatewayRow{"company_id_not_examined",
                               hex("00 00 ac 34 12 11 22 33 44 55 66 01 00"
                                   "00000000000000000000000000000000"),
                               kHead + R"("state":1,"errCode":0,)" + kTail + "}"},
                    GatewayRow{"company_id_any_value",
                               hex("a5 5a ac 34 12 11 22 33 44 55 66 01 00"
                                   "00000000000000000000000000000000"),
                               kHead + R"("state":1,"errCode":0,)" + kTail + "}"}),
    veltra::test::CaseName{});

// The message gives the received byte as res and the computed one as crc: 0 was written here, and
// 172 is the ac that kFirst carries.
TEST(GatewayChecksum, MismatchPrintsBothValuesAndGivesNull) {
    Bytes in = kFirst;
    in[2] = 0x00;
    std::string report;
    const std::string out = capture_stdout([&] { report = decode(in); });
    EXPECT_EQ(report, "null");
    EXPECT_EQ(out, "checkAdvData checksum error! res(0) crc(172)");
}

// One bit is flipped in each byte from 3 to 28 while byte 2 stays ac, so res remains 172. The
// computed value differs from byte to byte, which is why only the start of the message is
// compared.
TEST(GatewayChecksum, CoversEveryByteFrom3On) {
    for (std::size_t i = 3; i < kFirst.size(); ++i) {
        Bytes in = kFirst;
        in[i] ^= 0x01;
        std::string report;
        const std::string out = capture_stdout([&] { report = decode(in); });
        EXPECT_EQ(report, "null") << "byte " << i;
        EXPECT_EQ(out.rfind("checkAdvData checksum error! res(172) crc(", 0), 0u) << out;
    }
}

TEST(GatewayArguments, OtherLengthsAndNullGiveNullWithoutReading) {
    // One byte of heap: the sanitizer build reports any read past it.
    auto one = std::make_unique<std::uint8_t[]>(1);
    // Both neighbours of 29 are tried, and -29 would show a length test that loses the sign.
    for (const int len : {28, 30, 0, -29}) {
        EXPECT_EQ(text_of(analyzeDataGateway(one.get(), len)), "null") << len;
    }
    // The length is the right one, so the null result can come only from the pointer.
    EXPECT_EQ(text_of(analyzeDataGateway(nullptr, 29)), "null");
}

} // namespace
