#include "heard_line.hpp"

#include "site_frame.hpp"

#include <protocol_constants.hpp>

#include <veltra/veltra.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace veltra::gateway {

namespace {

namespace protocol = veltra::protocol;

constexpr std::size_t kHeader = protocol::kHeaderLen;
constexpr std::uint8_t kTypeDiscovery = 0;
constexpr std::uint8_t kTypeRequest = 1;
constexpr std::uint8_t kTypeConfig = 2;
// Where a discovery request holds the device's own key.
constexpr std::size_t kDeviceKeyAt = kHeader + 8;

struct Received {
    tool::Bytes frame;           // the body frame, still scrambled
    bool clear_requests = false; // a discovery request's payload is in the clear
};

// The body frame of manufacturer data, unwrapped as the library's intake
// unwraps it; none for what is not one of its layouts.
std::optional<Received> received_frame(const std::uint8_t *data, std::size_t len) {
    const std::uint8_t *end = data + len;
    if (len < protocol::kCompanyIdLen || (data[0] | data[1] << 8) != tool::kCompanyId) return {};
    const std::uint8_t *after_id = data + protocol::kCompanyIdLen;
    const auto marked = [](const std::uint8_t *at) {
        return std::equal(protocol::kDeviceDataMarker.begin(), protocol::kDeviceDataMarker.end(),
                          at);
    };
    if (len == protocol::kBodyInputLen) return Received{{after_id, end}, true};
    if (len != protocol::kRadioInputLen) return {};
    if (marked(after_id)) {
        return Received{{after_id + protocol::kDeviceDataMarker.size(), end}, true};
    }
    // De-whitened where the sender whitened it.
    std::array<std::uint8_t, protocol::kSyncOffset + protocol::kRadioFrameLen> radio{};
    std::copy(after_id, end, radio.begin() + protocol::kSyncOffset);
    std::array<int, 7> state{};
    hx_whitening_init(protocol::kRadioChannel, state.data());
    hx_whitening_encode(radio.data(), static_cast<int>(radio.size()), state.data());
    const auto frame = radio.begin() + protocol::kSyncOffset;
    if (marked(&*frame)) {
        const auto body = frame + protocol::kDeviceDataMarker.size();
        return Received{{body, radio.end()}, false};
    }
    for (std::size_t i = 0; i < protocol::kSyncChecked; ++i) {
        if (hx_invert_8(frame[static_cast<std::ptrdiff_t>(i)]) != protocol::kSyncBytes[i])
            return {};
    }
    const auto body = frame + protocol::kSyncLen;
    return Received{{body, body + protocol::kShortBody}, false};
}

HeardBytes as_heard(const std::uint8_t *data, std::size_t len) {
    return {HeardBytes::Form::data, tool::Bytes(data, data + len), {}};
}

HeardBytes withheld(std::string what) {
    return {HeardBytes::Form::withheld, {}, std::move(what)};
}

constexpr std::string_view kDataMember = "\"data\":\"";

} // namespace

HeardBytes heard_bytes(const std::uint8_t *data, std::size_t len, const tool::Key &key) {
    std::optional<Received> received = received_frame(data, len);
    if (!received) return as_heard(data, len);
    tool::Bytes &frame = received->frame;
    hx_ble_veltra_header_encrty(frame.data(), frame.data(), static_cast<int>(kHeader));
    const std::uint8_t type = (frame[0] >> 4) & 0x07;
    // Its payload is the network key under a device's key, which the
    // device's discovery request carried in the clear: nothing of it goes.
    if (type == kTypeConfig) return withheld("configuration");
    // Zeros under the header key every peer holds: nothing secret in it, and
    // nothing to descramble with the network key, which would show through.
    if (type == kTypeDiscovery) return as_heard(data, len);
    const bool scrambled = !(received->clear_requests && type == kTypeRequest);
    if (scrambled) {
        hx_ble_veltra_encrty(frame.data() + kHeader, frame.data() + kHeader,
                             static_cast<int>(frame.size() - kHeader), key.data());
    }
    const bool sum_ok =
        frame[3] == hx_ble_veltra_checksum(frame.data(), static_cast<int>(frame.size()));
    if (type == kTypeRequest) {
        if (!sum_ok) return withheld("discovery request");
        std::fill_n(frame.begin() + kDeviceKeyAt, 4, 0);
        return {HeardBytes::Form::frame, keyless_frame(frame), {}};
    }
    // Under another key, or damaged: the network key is not in it.
    if (!sum_ok) return as_heard(data, len);
    return {HeardBytes::Form::frame, keyless_frame(frame), {}};
}

std::string heard_line(const std::string &line, const tool::Key &key) {
    // Members before it are time, addresses and signal: no such text in them.
    const std::size_t name = line.find(kDataMember);
    if (name == std::string::npos) return line;
    const std::size_t from = name + kDataMember.size();
    const std::size_t to = line.find('"', from);
    if (to == std::string::npos) return line;
    const tool::Parsed<tool::Bytes> data =
        tool::parse_hex(std::string_view(line).substr(from, to - from));
    if (!data) return line;
    const HeardBytes heard = heard_bytes(data.value->data(), data.value->size(), key);
    std::string member;
    switch (heard.form) {
    case HeardBytes::Form::data:
        return line;
    case HeardBytes::Form::frame:
        member = "\"frame\":\"" + tool::to_hex(heard.bytes) + "\"";
        break;
    case HeardBytes::Form::withheld:
        member = "\"withheld\":\"" + heard.withheld + "\"";
        break;
    }
    return line.substr(0, name) + member + line.substr(to + 1);
}

tool::Report keyless_frame_report(const tool::Bytes &frame) {
    if (frame.size() != static_cast<std::size_t>(protocol::kShortBody) &&
        frame.size() != static_cast<std::size_t>(protocol::kLongBody)) {
        return {};
    }
    const int len = static_cast<int>(frame.size());
    if (frame[2] != 0 || frame[3] != hx_ble_veltra_checksum(frame.data(), len)) return {};
    return tool::Report{analyzeHarbexProtocol(frame.data(), frame.data() + kHeader,
                                              len - static_cast<int>(kHeader), nullptr)};
}

} // namespace veltra::gateway
