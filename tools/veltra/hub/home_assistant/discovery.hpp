// Home Assistant's MQTT discovery for the profiled nodes of a site: the
// retained configs on <prefix>/<component>/veltra_<site>/<addr>_<object>/config
// and the topics they name.
#pragma once

#include "profile.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace veltra::home_assistant {

// The topics of one site.
struct HomeAssistantTopics {
    std::string site;
    std::string prefix = "homeassistant";

    std::string node(std::uint16_t addr) const; // veltra/<site>/node/<addr>
    std::string ha_set(std::uint16_t addr) const { return node(addr) + "/ha/set"; }
    std::string ha_state(std::uint16_t addr) const { return node(addr) + "/ha/state"; }
    std::string ha_action(std::uint16_t addr) const { return node(addr) + "/ha/action"; }
    std::string gateway_status(const std::string &id) const;
    // Discovery's node_id: veltra_ and the site with every other character as '_'.
    std::string node_id() const;
    // The device the site's nodes are reached through.
    std::string hub_device() const { return node_id() + "_hub"; }
};

struct DiscoveryConfig {
    std::string topic;
    std::string payload;
};

// The configs of one node; gateways are the ids of the site's gateways,
// any of which online makes the node available.
std::vector<DiscoveryConfig> discovery_configs(const Node &node, const HomeAssistantTopics &topics,
                                               const std::vector<std::string> &gateways);

// The site's own config: the hub as a device (the one the nodes are reached
// through), with the count of its gateways online from the site's health.
DiscoveryConfig site_config(const HomeAssistantTopics &topics);

// The config topics of one node, as discovery_configs writes them.
std::vector<std::string> config_topics(const Node &node, const HomeAssistantTopics &topics);

} // namespace veltra::home_assistant
