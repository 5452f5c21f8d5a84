// Report intake: recognises the layout of received manufacturer data by its
// length, unwraps the body frame and hands it to the protocol decoder.
#include "codec/body_frame.hpp"
#include "codec/radio_tables.hpp"
#include "protocol/byte_reader.hpp"
#include "protocol/protocol_constants.hpp"

#include <veltra/veltra.h>

#include <algorithm>
#include <array>
#include <span>

using namespace veltra::codec;
using veltra::protocol::ByteReader;

namespace protocol = veltra::protocol;

namespace {

constexpr int kV1Len = static_cast<int>(protocol::kBodyInputLen);
constexpr int kV2Len = static_cast<int>(protocol::kRadioInputLen);
constexpr int kGatewayLen = static_cast<int>(protocol::kGatewayInputLen);
using protocol::kDeviceDataMarker;
using protocol::kRadioFrameLen;
using protocol::kSyncChecked; // the last three sync bytes are not compared
using protocol::kSyncLen;

// Every layout but the gateway's starts with the company identifier 0xfff0.
bool take_company_id(ByteReader &in) {
    const std::uint8_t low = in.u8();
    const std::uint8_t high = in.u8();
    return in.ok() && low == 0xF0 && high == 0xFF;
}

bool starts_with_marker(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kDeviceDataMarker.size() &&
           std::equal(kDeviceDataMarker.begin(), kDeviceDataMarker.end(), bytes.begin());
}

enum class RequestPayload { clear, scrambled };

// Descrambles a body frame that fills frame and decodes it. Devices send the
// payload of a discovery request in the clear, except inside a whitened
// frame, whose payload is always scrambled.
char *report_of(std::span<std::uint8_t> frame, const std::uint8_t *keys, RequestPayload request) {
    hx_ble_veltra_header_encrty(frame.data(), frame.data(), kHeaderLen);
    const auto payload = frame.subspan(kHeaderLen);
    const int payload_len = static_cast<int>(payload.size());
    const bool is_request = ((frame[0] >> 4) & 7) == kTypeDiscoverRequest;
    if (request == RequestPayload::scrambled || !is_request) {
        hx_ble_veltra_encrty(payload.data(), payload.data(), payload_len, keys);
    }
    return analyzeHarbexProtocol(frame.data(), payload.data(), payload_len, keys);
}

// Undoes the channel-37 whitening of a frame that the sender whitened at
// advertising PDU positions 15 on; whitening is its own inverse.
void dewhiten(std::span<std::uint8_t> frame) {
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] ^= kWhiteningMask37[kSyncOffset + i];
}

bool take_sync(std::span<std::uint8_t> sync) {
    for (std::uint8_t &byte : sync)
        byte = reverse_bits(byte);
    return std::equal(sync.begin(), sync.begin() + kSyncChecked, kSyncBytes.begin());
}

} // namespace

extern "C" {

VELTRA_API char *veltra_upload_parse(const uint8_t *data, int len) {
    if (data == nullptr) return nullptr;
    switch (len) {
    case kV1Len:
        return analyzeDataV1(data, len, global_keys);
    case kV2Len:
        return analyzeDataV2(data, len, global_keys);
    case kGatewayLen:
        return analyzeDataGateway(data, len);
    default:
        return nullptr;
    }
}

VELTRA_API char *analyzeDataV1(const uint8_t *data, int len, const uint8_t *keys) {
    if (data == nullptr || keys == nullptr || len != kV1Len) return nullptr;
    ByteReader in{data, kV1Len};
    if (!take_company_id(in)) return nullptr;
    std::array<std::uint8_t, kHeaderLen + kShortPayload> frame{};
    std::ranges::copy(in.bytes(frame.size()), frame.begin());
    return report_of(frame, keys, RequestPayload::clear);
}

VELTRA_API char *analyzeDataV2(const uint8_t *data, int len, const uint8_t *keys) {
    if (data == nullptr || keys == nullptr || len != kV2Len) return nullptr;
    ByteReader in{data, kV2Len};
    if (!take_company_id(in)) return nullptr;
    // Device data in the clear is recognised before anything is de-whitened.
    if (starts_with_marker(in.rest())) return analyzeDeviceDataV2(data, len, keys);

    std::array<std::uint8_t, kRadioFrameLen> radio{};
    std::ranges::copy(in.bytes(radio.size()), radio.begin());
    dewhiten(radio);
    const std::span<std::uint8_t> frame{radio};
    if (starts_with_marker(frame)) {
        return report_of(frame.subspan(kDeviceDataMarker.size()), keys, RequestPayload::scrambled);
    }
    if (!take_sync(frame.first(kSyncLen))) return nullptr;
    // The CRC behind the body plays no part: the body's checksum decides.
    return report_of(frame.subspan(kSyncLen, kHeaderLen + kShortPayload), keys,
                     RequestPayload::scrambled);
}

VELTRA_API char *analyzeDeviceDataV2(const uint8_t *data, int len, const uint8_t *keys) {
    if (data == nullptr || keys == nullptr || len != kV2Len) return nullptr;
    ByteReader in{data, kV2Len};
    in.skip(2 + kDeviceDataMarker.size()); // tested by analyzeDataV2
    std::array<std::uint8_t, kHeaderLen + kLongPayload> frame{};
    std::ranges::copy(in.bytes(frame.size()), frame.begin());
    return report_of(frame, keys, RequestPayload::clear);
}
}
