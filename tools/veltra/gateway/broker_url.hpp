// The broker's address as the user writes it:
// mqtt://[user[:password]@]host[:port] or mqtts://..., host a name, an IPv4
// address or a bracketed IPv6 address.
#pragma once

#include "hex.hpp"

#include <string>
#include <string_view>

namespace veltra::gateway {

struct BrokerUrl {
    bool tls = false;
    std::string user;
    std::string password; // from the URL, visible in the process list
    bool has_password = false;
    std::string host;
    int port = 0; // 1883, or 8883 with TLS, when the URL names none
};

tool::Parsed<BrokerUrl> parse_broker_url(std::string_view text);

// host:port, for messages: never the user or the password.
std::string describe(const BrokerUrl &url);

} // namespace veltra::gateway
