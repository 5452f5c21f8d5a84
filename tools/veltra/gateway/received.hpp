// A message from one of the gateway's subscriptions, as the broker delivered
// it: valid during the call that hands it over.
#pragma once

#include <cstdint>
#include <string_view>

namespace veltra::gateway {

struct Received {
    std::string_view topic;
    std::string_view payload;
    bool retained = false;
    std::uint64_t expires_at_ms = 0; // Unix time of its MQTT 5 expiry; 0: none
};

} // namespace veltra::gateway
