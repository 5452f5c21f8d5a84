/*
 * Builds a gateway's full set of topic names from its id and optional site, and judges whether an
 * id can serve as one topic level. The constructor uses the id and site as given and does not call
 * id_problem itself.
 */
#include "topics.hpp"

namespace veltra::gateway {

namespace {

constexpr std::size_t kMaxIdLength = 64;

bool allowed(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '_' || ch == '.';
}

} // namespace

Topics::Topics(const std::string &id) : Topics(id, {}) {}

Topics::Topics(const std::string &id, const std::string &site) {
    // The base ends in a slash: site s and id g1 give veltra/s/gw/g1/, so send becomes
    // veltra/s/gw/g1/send.
    const std::string base = site.empty() ? "veltra/" + id + "/" : site_gateways(site) + id + "/";
    send = base + "send";
    status = base + "status";
    sent = base + "sent";
    error = base + "error";
    report = base + "report";
    device = base + "device/";
    provision_request = base + "provision/request";
    provision_configure = base + "provision/configure";
    provision_devices = base + "provision/devices";
    provision_result = base + "provision/result";
    // The last entry is the shared send topic, the site's own when there is a site.
    subscriptions = {send, provision_request, provision_configure,
                     site.empty() ? std::string(kAllSendTopic) : site_gateways(site) + "all/send"};
}

std::string site_gateways(const std::string &site) {
    return "veltra/" + site + "/gw/";
}

std::string id_problem(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdLength) {
        return "an id has 1 to " + std::to_string(kMaxIdLength) + " characters";
    }
    for (const char ch : id) {
        if (!allowed(ch)) return "an id holds only letters, digits, '-', '_' and '.'";
    }
    if (id == "all") return "the id all names every gateway's shared send topic";
    return {};
}

} // namespace veltra::gateway
