/*
 * Takes a broker URL apart by cutting pieces off a string view: the scheme first, then a trailing
 * slash, the user part up to the last '@', and finally host and port. Each step relies on the
 * earlier ones having removed their piece. The first problem ends the parse with a message that
 * does not quote the URL. describe() goes the other way and leaves the credentials out.
 */
#include "broker_url.hpp"

namespace veltra::gateway {

namespace {

constexpr std::string_view kPlain = "mqtt://";
constexpr std::string_view kTls = "mqtts://";
constexpr const char *kForm = "expected mqtt://[user[:password]@]host[:port] or mqtts://...";

// Percent escapes let a user name or password hold '@', ':' or '/'.
tool::Parsed<std::string> unescape(std::string_view text) {
    // Other characters are copied as they are: p%40ss becomes p@ss.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text. In ab%4 the escape starts at index 2 and 2 + 2 is
        // not below the length 4, so the empty result leads to the error below.
        const tool::Parsed<tool::Bytes> byte = i + 2 < text.size()
                                                   ? tool::parse_hex(text.substr(i + 1, 2))
                                                   : tool::Parsed<tool::Bytes>{};
        if (!byte || byte.value->size() != 1) return {{}, "a % escape needs two hex digits"};
        out.push_back(static_cast<char>((*byte.value)[0]));
        // Skips the two digits; the loop's own step moves past the '%'.
        i += 2;
    }
    return {std::move(out), {}};
}

} // namespace

tool::Parsed<BrokerUrl> parse_broker_url(std::string_view text) {
    BrokerUrl url;
    if (text.starts_with(kTls)) {
        url.tls = true;
        text.remove_prefix(kTls.size());
    } else if (text.starts_with(kPlain)) {
        text.remove_prefix(kPlain.size());
    } else {
        return {{}, kForm};
    }
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (text.find('/') != std::string_view::npos)
        return {{}, "the URL takes no path; " + std::string(kForm)};

    // The last '@' ends the user part and the first ':' inside it ends the user name. From
    // gw:a:b@c@host come user gw, password a:b@c and host host; a ':' in the user name has to be
    // written %3A.
    if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = text.substr(0, at);
        text.remove_prefix(at + 1);
        const std::size_t colon = userinfo.find(':');
        // Split first and unescaped afterwards, so an escaped ':' cannot be mistaken for the
        // separator. Without a colon the whole part is the user name.
        const auto user = unescape(userinfo.substr(0, colon));
        if (!user) return {{}, "user name: " + user.error};
        url.user = *user.value;
        if (colon != std::string_view::npos) {
            const auto password = unescape(userinfo.substr(colon + 1));
            if (!password) return {{}, "password: " + password.error};
            url.password = *password.value;
            // Kept apart from the text, so that gw:@host, an empty password, differs from gw@host,
            // which has none.
            url.has_password = true;
        }
        if (url.user.empty()) return {{}, "an empty user name before '@'"};
    }

    std::string_view port;
    // Brackets keep the colons of an IPv6 address away from the port: [::1]:1884 gives host ::1
    // and port 1884. After the closing bracket only a colon and a port may follow.
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return {{}, "an IPv6 address needs its closing ]"};
        url.host = std::string(text.substr(1, close - 1));
        text.remove_prefix(close + 1);
        if (!text.empty()) {
            if (text.front() != ':') return {{}, kForm};
            port = text.substr(1);
            if (port.empty()) return {{}, "an empty port after ':'"};
        }
    } else {
        const std::size_t colon = text.rfind(':');
        url.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = text.substr(colon + 1);
            if (port.empty()) return {{}, "an empty port after ':'"};
        }
    }
    if (url.host.empty()) return {{}, "no host; " + std::string(kForm)};
    // The default follows the scheme and a named port replaces it. An empty port after ':' was
    // refused above, so an empty port here means that none was written.
    url.port = url.tls ? 8883 : 1883;
    if (!port.empty()) {
        const auto number = tool::parse_uint(port, 65535);
        if (!number || *number.value == 0) return {{}, "the port must be a number from 1 to 65535"};
        url.port = static_cast<int>(*number.value);
    }
    return {std::move(url), {}};
}

std::string describe(const BrokerUrl &url) {
    const bool v6 = url.host.find(':') != std::string::npos;
    return std::string(url.tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + url.host + "]" : url.host) +
           ":" + std::to_string(url.port);
}

} // namespace veltra::gateway
