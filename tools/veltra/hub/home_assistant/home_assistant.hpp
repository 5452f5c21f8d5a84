// The Home Assistant side of a site: discovery for its profiled nodes,
// their state from the hub's node topics, and Home Assistant's commands
// through the profiles to the hub's node send topics. It speaks only MQTT
// topics, so the hub runs it on its own connection: subscribe to
// subscriptions() and hand every message to take().
//
// It reads the hub's retained veltra/<site>/node/<addr>/state (the latest
// report of each kind) for the state, every report on .../heard for panel
// buttons, and the gateways' veltra/<site>/gw/<id>/status for availability.
//
// Topics: commands come on veltra/<site>/node/<addr>/ha/set, the state goes
// retained to .../ha/state, panel buttons to .../ha/action, and a refused
// command to veltra/<site>/ha/error.
#pragma once

#include "discovery.hpp"
#include "gateway/publisher.hpp"
#include "profile.hpp"
#include "reported_state.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::home_assistant {

struct HomeAssistantOptions {
    HomeAssistantTopics topics;
    Profiles profiles;
};

class HomeAssistant {
  public:
    HomeAssistant(HomeAssistantOptions options, gateway::Publisher &publisher);

    std::vector<std::string> subscriptions() const;
    // One message of the subscriptions, from the connection's thread.
    void take(std::string_view topic, std::string_view payload, bool retained);
    // Publishes every config (on connecting, and when Home Assistant comes online).
    void announce();
    // Where two hubs serve one site, only the one that leads speaks: a layer
    // set inactive keeps up with what it hears and publishes nothing, and
    // set active again publishes its configs, the states and the clearing
    // of configs left over. Active from the start.
    void set_active(bool active);
    // Until set_active: Home Assistant's commands wait (a bounded few) for
    // the hub to know whether it leads.
    void await_role();

  private:
    struct NodeRecord {
        ReportedState state;
        std::string published; // the state topic's last payload
    };

    void announce_locked();
    void publish_state_locked(const Node &node, NodeRecord &record);
    void take_node(const Node &node, std::string_view leaf, std::string_view payload,
                   bool retained);
    void take_request(const Node &node, std::string_view payload);
    void take_config(const std::string &topic, std::string_view payload);
    // The gateway of a veltra/<site>/gw/<id>/status topic.
    std::optional<std::string> gateway_of_status(const std::string &topic) const;
    bool is_site_config(const std::string &topic) const;
    void refuse(const std::string &topic, const std::string &reason);

    const HomeAssistantOptions options_;
    gateway::Publisher &publisher_;
    std::set<std::string> config_topics_; // every config topic of the profiles
    std::string node_prefix_;             // veltra/<site>/node/
    std::string gateway_prefix_;          // veltra/<site>/gw/
    std::string ha_status_;               // <prefix>/status

    std::mutex mutex_;
    bool active_ = true;
    bool awaiting_role_ = false;
    std::vector<std::pair<std::uint16_t, std::string>> early_requests_;
    std::set<std::string> stale_configs_; // found while inactive
    std::set<std::string> gateways_;
    std::map<std::uint16_t, NodeRecord> nodes_;
};

} // namespace veltra::home_assistant
