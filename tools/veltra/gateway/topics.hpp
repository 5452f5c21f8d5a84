// The topic layout: everything a gateway publishes lies under veltra/<id>/,
// and it takes commands from its own send topic and the one all gateways
// share. A gateway of a site lies under veltra/<site>/gw/<id>/ instead and
// shares the site's veltra/<site>/gw/all/send with its gateways alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra::gateway {

struct Topics {
    std::string send;                       // commands for this gateway
    std::string status;                     // "online" / "offline", retained
    std::string sent;                       // one message per command advertised
    std::string error;                      // one message per command refused or failed
    std::string report;                     // every report heard
    std::string device;                     // prefix of the retained latest report per device
    std::string provision_request;          // listen for devices asking to join
    std::string provision_configure;        // configure one of them
    std::string provision_devices;          // each device asking, once per listening
    std::string provision_result;           // one message per provisioning request
    std::vector<std::string> subscriptions; // what the link subscribes to

    explicit Topics(const std::string &id);
    // site empty: the topics of a gateway of no site.
    Topics(const std::string &id, const std::string &site);
};

// Where a site's gateways live: veltra/<site>/gw/.
std::string site_gateways(const std::string &site);

// Commands for every gateway.
inline constexpr const char *kAllSendTopic = "veltra/all/send";

// The problem with a gateway id as a topic level, empty when fine: no
// wildcards, no separators, not the shared "all".
std::string id_problem(std::string_view id);

} // namespace veltra::gateway
