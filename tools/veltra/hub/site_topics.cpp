/*
 * Builds a site's topic names and parses incoming ones back into a kind plus a gateway id or node
 * address. The fixed names are composed once in the constructor, those with an id or address on
 * request. subscriptions() and about() form a pair: a filter added to the first needs a branch in
 * the second, or its messages come out as Kind::none.
 */
#include "site_topics.hpp"

#include "gateway/topics.hpp"

namespace veltra::hub {

namespace {

constexpr std::string_view kGateways = "gw/";
constexpr std::string_view kNodes = "node/";

// Splits "a/b" at its first '/'; the second part is empty when there is none.
std::pair<std::string_view, std::string_view> first_level(std::string_view topic) {
    // Later slashes stay in the second part: "a1/provision/devices" gives "a1" and
    // "provision/devices". Both views point into the caller's text and must not outlive it.
    const std::size_t slash = topic.find('/');
    if (slash == std::string_view::npos) return {topic, {}};
    return {topic.substr(0, slash), topic.substr(slash + 1)};
}

} // namespace

// Members are initialised in the order the class declares them, so prefix_ has to stay declared
// ahead of the topics built from it.
SiteTopics::SiteTopics(const std::string &site, const std::string &hub_id)
    : site_(site), prefix_("veltra/" + site + "/"),
      all_gateways_send_(gateway::site_gateways(site) + "all/send"), send_(prefix_ + "send"),
      sent_(prefix_ + "sent"), error_(prefix_ + "error"), health_(prefix_ + "health"),
      claim_(prefix_ + "hub/claim"), status_(prefix_ + "hub/" + hub_id + "/status"),
      provision_devices_(prefix_ + "provision/devices"),
      provision_result_(prefix_ + "provision/result") {}

std::string SiteTopics::gateway_provision(const std::string &gateway, bool configure) const {
    const gateway::Topics topics(gateway, site_);
    return configure ? topics.provision_configure : topics.provision_request;
}

std::string SiteTopics::gateway_send(const std::string &gateway) const {
    return gateway::site_gateways(site_) + gateway + "/send";
}

// The address is written without padding, as node_address() requires: 308 gives "node/308/state".
// One above kMaxNodeAddress would read back as -1.
std::string SiteTopics::node_state(unsigned addr) const {
    return prefix_ + std::string(kNodes) + std::to_string(addr) + "/state";
}

std::string SiteTopics::node_heard(unsigned addr) const {
    return prefix_ + std::string(kNodes) + std::to_string(addr) + "/heard";
}

std::string SiteTopics::node_send(unsigned addr) const {
    return prefix_ + std::string(kNodes) + std::to_string(addr) + "/send";
}

std::vector<std::string> SiteTopics::subscriptions() const {
    // Each + stands for exactly one level, so the two-level provision leaves need filters of their
    // own.
    const std::string gateways = gateway::site_gateways(site_);
    return {gateways + "+/report",
            gateways + "+/status",
            gateways + "+/sent",
            gateways + "+/error",
            prefix_ + "node/+/send",
            prefix_ + "node/+/state",
            send_,
            claim_,
            prefix_ + "provision/request",
            prefix_ + "provision/configure",
            gateways + "+/provision/devices",
            gateways + "+/provision/result"};
}

SiteTopics::About SiteTopics::about(std::string_view topic) const {
    About about;
    // A topic shorter than the prefix yields a shorter piece and fails here, which keeps the
    // substr below within range.
    if (topic.substr(0, prefix_.size()) != prefix_) return about;
    const std::string_view rest = topic.substr(prefix_.size());
    if (rest == "send") {
        about.kind = Kind::site_send;
    } else if (rest == "hub/claim") {
        about.kind = Kind::claim;
    } else if (rest == "provision/request") {
        about.kind = Kind::provision_request;
    } else if (rest == "provision/configure") {
        about.kind = Kind::provision_configure;
    } else if (rest.substr(0, kGateways.size()) == kGateways) {
        const auto [id, leaf] = first_level(rest.substr(kGateways.size()));
        // "all" addresses every gateway at once and is no gateway's id, so such topics stay
        // Kind::none.
        if (id == "all" || id.empty()) return about;
        about.gateway = std::string(id);
        about.kind = leaf == "report"              ? Kind::gateway_report
                     : leaf == "status"            ? Kind::gateway_status
                     : leaf == "sent"              ? Kind::gateway_sent
                     : leaf == "error"             ? Kind::gateway_error
                     : leaf == "provision/devices" ? Kind::gateway_provision_devices
                     : leaf == "provision/result"  ? Kind::gateway_provision_result
                                                   : Kind::none;
    } else if (rest.substr(0, kNodes.size()) == kNodes) {
        const auto [level, leaf] = first_level(rest.substr(kNodes.size()));
        // Set independently of kind: "node/x/send" is still node_send, with addr -1, so callers
        // have to check both.
        about.addr = node_address(level);
        about.kind = leaf == "send"    ? Kind::node_send
                     : leaf == "state" ? Kind::node_state
                                       : Kind::none;
    }
    return about;
}

int node_address(std::string_view level) {
    // Refusing leading zeros leaves one spelling per address: "0" passes, "00" and "0308" do not.
    // Four digits at most keep value up to 9999, so it cannot overflow, and "4096" falls to the
    // range check at the end.
    if (level.empty() || level.size() > 4 || (level.size() > 1 && level[0] == '0')) return -1;
    unsigned value = 0;
    for (const char ch : level) {
        if (ch < '0' || ch > '9') return -1;
        value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    return value <= kMaxNodeAddress ? static_cast<int>(value) : -1;
}

} // namespace veltra::hub
