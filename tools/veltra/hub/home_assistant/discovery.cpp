/*
 * Builds the MQTT discovery topics and JSON payloads from which Home Assistant creates the hub's
 * devices and entities. entities decides what a node appears as; config_topics and
 * discovery_configs both walk its list, so the topic at an index belongs to the payload at that
 * index. site_config describes the hub itself, the device that every node's device block points
 * to. The results depend on the arguments alone, and sending them is left to the caller.
 */
#include "discovery.hpp"

#include "json_text.hpp"
#include "reported_state.hpp"

namespace veltra::home_assistant {

namespace {

struct Entity {
    const char *component;
    // Part of both the config topic and the unique_id, so changing it makes Home Assistant see a
    // new entity.
    std::string object; // the object id behind the address
};

std::vector<Entity> entities(const Node &node) {
    std::vector<Entity> out;
    switch (node.kind) {
    case NodeKind::light:
        out.push_back({"light", "light"});
        break;
    case NodeKind::switch_:
        out.push_back({"switch", "switch"});
        break;
    case NodeKind::radar:
        out.push_back({"binary_sensor", "occupancy"});
        break;
    case NodeKind::other:
        // A node of this kind appears as a switch only when node.on is set; a scene panel has
        // nothing but its buttons, which are added below for every kind.
        if (node.on) out.push_back({"switch", "switch"});
        break;
    case NodeKind::scene_panel:
        break;
    }
    for (const Button &b : node.buttons)
        out.push_back({"device_automation", b.name});
    return out;
}

std::string strings(const std::vector<std::string> &items) {
    std::string out = "[";
    for (const std::string &s : items) {
        if (out.size() > 1) out += ',';
        tool::append_json_string(out, s);
    }
    out += ']';
    return out;
}

std::string device_block(const Node &node, const HomeAssistantTopics &topics) {
    tool::JsonText device;
    // The identifier ties all entities of a node to one device: site home and address 257 give
    // veltra_home_257. The name is not part of it, so a node can be renamed and remain the same
    // device.
    device.raw("identifiers", strings({topics.node_id() + "_" + std::to_string(node.addr)}))
        .string("name", node.name);
    if (!node.model.empty()) device.string("model", node.model);
    if (!node.manufacturer.empty()) device.string("manufacturer", node.manufacturer);
    if (!node.area.empty()) device.string("suggested_area", node.area);
    // This must equal the identifier in site_config, or Home Assistant cannot link the node to the
    // hub.
    return device.string("via_device", topics.hub_device()).done();
}

} // namespace

std::string HomeAssistantTopics::node(std::uint16_t addr) const {
    return "veltra/" + site + "/node/" + std::to_string(addr);
}

std::string HomeAssistantTopics::gateway_status(const std::string &id) const {
    return "veltra/" + site + "/gw/" + id + "/status";
}

std::string HomeAssistantTopics::node_id() const {
    // Discovery ids may hold only letters, digits, _ and -, so the site "My Home" gives
    // veltra_My_Home. The loop goes byte by byte, and a character of two UTF-8 bytes becomes two
    // underscores. node and gateway_status keep the site as it is.
    std::string id = "veltra_" + site;
    for (char &ch : id) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                        (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
        if (!ok) ch = '_';
    }
    return id;
}

DiscoveryConfig site_config(const HomeAssistantTopics &topics) {
    const std::string device = tool::JsonText()
                                   .raw("identifiers", strings({topics.hub_device()}))
                                   .string("name", "veltra hub " + topics.site)
                                   .string("model", "veltra hub")
                                   .done();
    return {topics.prefix + "/sensor/" + topics.node_id() + "/hub_gateways_online/config",
            tool::JsonText()
                .string("name", "Gateways online")
                .string("unique_id", topics.hub_device() + "_gateways_online")
                .string("state_topic", "veltra/" + topics.site + "/health")
                .string("value_template", "{{ value_json.gateways_online }}")
                .string("entity_category", "diagnostic")
                .raw("device", device)
                .raw("origin", tool::JsonText().string("name", "veltra").done())
                .done()};
}

std::vector<std::string> config_topics(const Node &node, const HomeAssistantTopics &topics) {
    std::vector<std::string> out;
    for (const Entity &e : entities(node)) {
        // With the prefix homeassistant and the site home, a light at address 257 gets
        // homeassistant/light/veltra_home/257_light/config.
        out.push_back(topics.prefix + "/" + e.component + "/" + topics.node_id() + "/" +
                      std::to_string(node.addr) + "_" + e.object + "/config");
    }
    return out;
}

std::vector<DiscoveryConfig> discovery_configs(const Node &node, const HomeAssistantTopics &topics,
                                               const std::vector<std::string> &gateways) {
    std::vector<DiscoveryConfig> out;
    const std::vector<std::string> config_topic = config_topics(node, topics);
    std::string availability = "[";
    for (const std::string &id : gateways) {
        if (availability.size() > 1) availability += ',';
        availability += tool::JsonText().string("topic", topics.gateway_status(id)).done();
    }
    availability += "]";
    const std::vector<Entity> all = entities(node);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Entity &e = all[i];
        const std::string unique =
            topics.node_id() + "_" + std::to_string(node.addr) + "_" + e.object;
        tool::JsonText c;
        const std::string component = e.component;
        // A button is a device trigger, not an entity: it has no state, so it gets no unique_id
        // and no availability. It fires when the message on the action topic equals the button's
        // name.
        if (component == "device_automation") {
            c.string("automation_type", "trigger")
                .string("topic", topics.ha_action(node.addr))
                .string("type", "button_short_press")
                .string("subtype", e.object)
                .string("payload", e.object);
        } else {
            // A JSON null, hence raw, makes Home Assistant show the entity under the device's name
            // alone.
            c.raw("name", "null").string("unique_id", unique);
            c.string("state_topic", topics.ha_state(node.addr));
            if (component == "light") {
                c.string("schema", "json")
                    .string("command_topic", topics.ha_set(node.addr))
                    .raw("supported_color_modes", strings(color_modes(node)));
                if (node.color_temp) {
                    c.number("min_mireds", node.color_temp->mireds.lo)
                        .number("max_mireds", node.color_temp->mireds.hi);
                }
            } else if (component == "switch") {
                // The payloads are JSON objects, the form a light with the json schema sends too,
                // so commands on the set topic look alike for both. The template picks the state
                // out of the report, and its result is compared with state_on and state_off.
                c.string("command_topic", topics.ha_set(node.addr))
                    .string("payload_on", R"({"state":"ON"})")
                    .string("payload_off", R"({"state":"OFF"})")
                    .string("state_on", "ON")
                    .string("state_off", "OFF")
                    .string("value_template", "{{ value_json.state }}");
            } else {
                // Only binary_sensor gets here, as entities yields no other component.
                c.string("device_class", "occupancy")
                    .string("payload_on", "ON")
                    .string("payload_off", "OFF")
                    .string("value_template", "{{ value_json.occupancy }}");
            }
            // Before any gateway is known, availability would hold the node unavailable.
            if (!gateways.empty()) {
                // With the mode any, one gateway online is enough for the node to be available.
                c.raw("availability", availability).string("availability_mode", "any");
            }
        }
        c.raw("device", device_block(node, topics))
            .raw("origin", tool::JsonText().string("name", "veltra").done());
        out.push_back({config_topic[i], c.done()});
    }
    return out;
}

} // namespace veltra::home_assistant
