// The topic layout of a site: its gateways under veltra/<site>/gw/<id>/, its
// nodes (devices by protocol address) under veltra/<site>/node/<addr>/, and
// the hub's own topics beside them. One place names them all, and reads a
// topic back into what it is about.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra::hub {

// The highest protocol address, as the report's addr counts it.
inline constexpr unsigned kMaxNodeAddress = 0x0FFF;

class SiteTopics {
  public:
    SiteTopics(const std::string &site, const std::string &hub_id);

    const std::string &site() const { return site_; }
    std::string gateway_send(const std::string &gateway) const;
    const std::string &all_gateways_send() const { return all_gateways_send_; }
    std::string node_state(unsigned addr) const;
    std::string node_heard(unsigned addr) const;
    std::string node_send(unsigned addr) const;
    const std::string &send() const { return send_; }   // commands for the site
    const std::string &sent() const { return sent_; }   // one outcome per command sent
    const std::string &error() const { return error_; } // one per command refused or failed
    const std::string &health() const { return health_; }
    const std::string &claim() const { return claim_; }
    const std::string &status() const { return status_; } // this hub's online / offline
    const std::string &provision_devices() const { return provision_devices_; }
    const std::string &provision_result() const { return provision_result_; }
    // A gateway's provision/request or provision/configure.
    std::string gateway_provision(const std::string &gateway, bool configure) const;

    // What the hub subscribes to.
    std::vector<std::string> subscriptions() const;

    enum class Kind {
        none,
        gateway_report,
        gateway_status,
        gateway_sent,
        gateway_error,
        node_send,
        node_state,
        site_send,
        claim,
        provision_request,
        provision_configure,
        gateway_provision_devices,
        gateway_provision_result
    };
    struct About {
        Kind kind = Kind::none;
        std::string gateway; // for the gateway kinds
        int addr = -1;       // for the node kinds: -1 when the level is no address
    };
    About about(std::string_view topic) const;

  private:
    std::string site_;
    std::string prefix_; // veltra/<site>/
    std::string all_gateways_send_;
    std::string send_;
    std::string sent_;
    std::string error_;
    std::string health_;
    std::string claim_;
    std::string status_;
    std::string provision_devices_;
    std::string provision_result_;
};

// The address a node's topic level names: decimal 0 to 4095 written as the
// report writes it, else -1.
int node_address(std::string_view level);

} // namespace veltra::hub
