// The requests of provisioning over MQTT, each one JSON object:
//   provision/request    {"id": ..., "listen_ms": N}: the discovery frame on the
//                        air for N ms (default 30000), the devices that ask to
//                        join listed on provision/devices
//   provision/configure  {"id": ..., "did": "<12 hex>", "addr": A} or
//                        {"id": ..., "did": ..., "next_free": true,
//                        "addr_range": "FIRST-LAST"}, with "confirm_ms" and
//                        "survey_ms": the device heard asking is given the
//                        address and the network key, then asked its status
// Like command messages they are untrusted: bounded, every member checked,
// unknown members refused.
#pragma once

#include "provision/network_book.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace veltra::gateway {

inline constexpr std::uint32_t kDefaultListenMs = 30000;
inline constexpr std::uint32_t kMaxListenMs = 600000;
inline constexpr std::uint32_t kMaxConfirmMs = 60000;
inline constexpr std::uint32_t kMaxSurveyMs = 10000;

struct ProvisionRequest {
    enum class Kind { listen, configure };
    Kind kind = Kind::listen;
    std::string id; // the sender's text, echoed in the outcome
    bool has_id = false;
    std::uint32_t listen_ms = kDefaultListenMs;
    std::string did;        // 12 hex digits, lower case
    std::uint16_t addr = 0; // 0: the next free address of range
    tool::AddressRange range;
    std::uint32_t confirm_ms = 3000;
    // All devices asked for their status first, so that no address in use
    // is given; 0: only what was heard already.
    std::uint32_t survey_ms = 1500;
};

// The name of a kind in outcomes: "listen" or "configure".
const char *kind_name(ProvisionRequest::Kind kind);

// A request, or the reason it was refused; id is filled in as far as the
// message got, so that the refusal can name it.
struct ProvisionMessage {
    ProvisionRequest request;
    std::string error;
};

ProvisionMessage parse_provision_request(std::string_view payload, ProvisionRequest::Kind kind);

} // namespace veltra::gateway
