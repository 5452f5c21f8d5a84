// The gateway status report: a 29-byte advertisement with no body frame.
#include "core/log_sink.hpp"
#include "decoder/report_builder.hpp"
#include "protocol/byte_reader.hpp"
#include "protocol/protocol_constants.hpp"

#include <veltra/veltra.h>

#include <utility>

using namespace veltra::decoder;
using veltra::protocol::ByteReader;

namespace {

// Turns one gateway advertisement into JSON text, which the caller releases with veltra_free.
// Length and checksum are tested before any field is used. The fields then come off one reader, so
// the order of the reads is the wire layout: 2 + 1 + 2 + 6 + 1 + 1 + 16 = 29 bytes.
constexpr int kGatewayLen = static_cast<int>(veltra::protocol::kGatewayInputLen);
constexpr int kGatewayReportType = 7;
// Below this state a gateway has no token to show yet.
constexpr std::uint8_t kLastStateWithoutToken = 2;

} // namespace

extern "C" {

VELTRA_API char *analyzeDataGateway(const uint8_t *data, int len) {
    if (data == nullptr || len != kGatewayLen) return nullptr;
    ByteReader in{data, kGatewayLen};
    in.skip(2); // company identifier, not examined
    const std::uint8_t checksum = in.u8();
    // The checksum covers the 26 bytes behind it. rest() leaves the reader in place, so the field
    // reads below start at the same byte.
    const auto summed = in.rest();
    const std::uint8_t sum = hx_sum_crc8(summed.data(), static_cast<std::uint8_t>(summed.size()));
    if (checksum != sum) {
        veltra::core::log_format("checkAdvData checksum error! res(%d) crc(%d)", checksum, sum);
        return nullptr;
    }
    const std::uint16_t dev_type = in.le16();
    const auto mac = in.bytes(6);
    const std::uint8_t state = in.u8();
    const std::int8_t err_code = in.s8();
    const auto token = in.bytes(16);

    Tree report = new_object();
    if (!report) return nullptr;
    Members out{report.get()};
    out.number("type", kGatewayReportType);
    out.number("state", state);
    out.number("errCode", err_code);
    out.number("devType", dev_type);
    out.hex("mac", mac);
    // State 3 with error 0 shows the token; state 2, or any nonzero error, leaves the member out.
    if (state > kLastStateWithoutToken && err_code == 0) out.hex("token", token);
    return print_report(std::move(report));
}
}
