/*
 * Bridges a site's hub topics and Home Assistant: take() sorts each incoming message by topic into
 * a Home Assistant restart, a gateway status, a discovery config, a command or a node report.
 * Reports update a per-node record whose JSON is published when it changes; commands become
 * messages for the node through light_request. The public methods that touch changing state lock
 * mutex_ and the private ones expect it held, so the publisher, called under that lock, must not
 * call back into this object. While active_ is false the records, gateways and leftover configs
 * are still kept up to date, and set_active(true) publishes from them.
 */
#include "home_assistant.hpp"

#include "json_document.hpp"
#include "json_text.hpp"
#include "light_request.hpp"

namespace veltra::home_assistant {

namespace {

using gateway::Delivery;

// Commands from Home Assistant held while the hub learns whether it leads:
// a dashboard's worth, not a flood's.
constexpr std::size_t kEarlyRequests = 64;

// The number of an address level, or -1.
int address_level(std::string_view text) {
    // Four characters at most keep the value at 9999 or less, so the sum below cannot overflow.
    if (text.empty() || text.size() > 4) return -1;
    int value = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return -1;
        value = value * 10 + (ch - '0');
    }
    // Leading zeros are refused so that one address has one spelling: "0" and "4095" pass, while
    // "007" and "4096" give -1.
    return value <= 4095 && (text.size() == 1 || text[0] != '0') ? value : -1;
}

// The reports of a node's message: a state's "reports" (one per kind), a
// heard report's "report", or the message itself as a report.
std::vector<const HXJSON *> reports_of(const HXJSON *message) {
    // The pointers belong to the message's tree, so the parsed document must outlive the result. A
    // "reports" object wins over "report"; a "report" that is not an object yields no reports at
    // all rather than falling back to the message.
    std::vector<const HXJSON *> out;
    const HXJSON *several = HXJSON_GetObjectItem(message, "reports");
    const HXJSON *one = HXJSON_GetObjectItem(message, "report");
    if (several != nullptr && json_type(several) == HXJSON_Object) {
        for (const HXJSON *r = several->child; r != nullptr; r = r->next) {
            if (json_type(r) == HXJSON_Object) out.push_back(r);
        }
    } else if (one != nullptr) {
        if (json_type(one) == HXJSON_Object) out.push_back(one);
    } else {
        out.push_back(message);
    }
    return out;
}

} // namespace

// The prefixes are built from options_, which works because options_ is declared before them in
// the class. They and config_topics_ stay unchanged after construction, and the publisher is held
// by reference, so it must outlive this object.
HomeAssistant::HomeAssistant(HomeAssistantOptions options, gateway::Publisher &publisher)
    : options_(std::move(options)), publisher_(publisher),
      node_prefix_("veltra/" + options_.topics.site + "/node/"),
      gateway_prefix_("veltra/" + options_.topics.site + "/gw/"),
      ha_status_(options_.topics.prefix + "/status") {
    for (const Node &node : options_.profiles.nodes) {
        for (std::string &topic : config_topics(node, options_.topics))
            config_topics_.insert(std::move(topic));
    }
    // The hub's own config carries the same node_id as the nodes' configs; left out of the set,
    // take_config would clear it as a leftover.
    config_topics_.insert(site_config(options_.topics).topic);
}

// Needs no lock, since it reads only what the constructor fixed. Each filter has its branch in
// take(), so a new one needs a branch there too.
std::vector<std::string> HomeAssistant::subscriptions() const {
    const HomeAssistantTopics &t = options_.topics;
    std::vector<std::string> filters = {
        node_prefix_ + "+/state",
        node_prefix_ + "+/heard",
        node_prefix_ + "+/ha/set",
        gateway_prefix_ + "+/status",
        t.prefix + "/status",
        // Configs of this site left from an earlier profile, to be cleared.
        t.prefix + "/+/" + t.node_id() + "/+/config",
    };
    return filters;
}

void HomeAssistant::announce() {
    const std::lock_guard lock(mutex_);
    announce_locked();
}

void HomeAssistant::await_role() {
    const std::lock_guard lock(mutex_);
    // Dropping to inactive makes a later set_active(true) count as a change, so it runs the whole
    // takeover and then the held commands.
    active_ = false;
    awaiting_role_ = true;
}

void HomeAssistant::set_active(bool active) {
    const std::lock_guard lock(mutex_);
    std::vector<std::pair<std::uint16_t, std::string>> early;
    // Emptied before the early return below, so commands held for a role that turns out to be
    // standby are dropped and cannot run at some later takeover.
    early.swap(early_requests_);
    awaiting_role_ = false;
    if (active == active_) return;
    active_ = active;
    // Standing by, the hub that leads took them.
    if (!active) return;
    // An empty retained message makes the broker forget the config. The set holds only topics
    // outside config_topics_, so this cannot remove a config announced next.
    for (const std::string &topic : stale_configs_)
        publisher_.publish(topic, "", true, Delivery::outcome);
    stale_configs_.clear();
    announce_locked();
    for (const Node &node : options_.profiles.nodes) {
        const auto record = nodes_.find(node.addr);
        if (record != nodes_.end()) {
            // What the leader before published may differ from what this one knows.
            record->second.published.clear();
            publish_state_locked(node, record->second);
        }
    }
    // Held commands run last and in order of arrival, after the configs and known states are out.
    // The node is looked up again because only its address was kept.
    for (const auto &[addr, payload] : early) {
        if (const Node *node = options_.profiles.find(addr)) take_request(*node, payload);
    }
}

// Sends everything again without comparing, because Home Assistant may have lost what it knew. The
// gateway ids are part of each node's availability, so a change in gateways_ calls for this as
// well.
void HomeAssistant::announce_locked() {
    if (!active_) return;
    const DiscoveryConfig site = site_config(options_.topics);
    publisher_.publish(site.topic, site.payload, true, Delivery::outcome);
    const std::vector<std::string> gateways(gateways_.begin(), gateways_.end());
    for (const Node &node : options_.profiles.nodes) {
        for (const DiscoveryConfig &c : discovery_configs(node, options_.topics, gateways))
            publisher_.publish(c.topic, c.payload, true, Delivery::outcome);
    }
}

void HomeAssistant::take(std::string_view topic, std::string_view payload, bool retained) {
    // The hub hands over everything it hears: most of it is no concern here.
    const std::lock_guard lock(mutex_);
    if (topic == ha_status_) {
        if (payload == "online") announce_locked();
        return;
    }
    const std::string t(topic);
    if (const std::optional<std::string> id = gateway_of_status(t)) {
        // A status cleared (an empty retained message) takes the gateway out of the site.
        const bool changed =
            payload.empty() ? gateways_.erase(*id) > 0 : gateways_.insert(*id).second;
        if (changed) announce_locked();
        return;
    }
    if (is_site_config(t)) {
        take_config(t, payload);
        return;
    }
    if (t.rfind(node_prefix_, 0) != 0) return;
    const std::string rest = t.substr(node_prefix_.size());
    const std::size_t slash = rest.find('/');
    // Without a slash, substr takes the whole rest; the check on the next line then drops the
    // topic.
    const int addr = address_level(std::string_view(rest).substr(0, slash));
    if (addr < 0 || slash == std::string::npos) return;
    const std::string leaf = rest.substr(slash + 1);
    if (leaf != "ha/set" && leaf != "state" && leaf != "heard") return;
    const Node *node = options_.profiles.find(static_cast<std::uint16_t>(addr));
    if (node == nullptr) {
        // Only the active hub complains, so two hubs on one site do not both report the same
        // command.
        if (leaf == "ha/set" && active_) {
            refuse(t, "node " + std::to_string(addr) + " is in no profile");
        }
        return;
    }
    if (leaf == "ha/set" && retained) {
        // One would be taken again at every start.
        if (active_ && !payload.empty()) refuse(t, "retained commands are refused");
    } else if (leaf == "ha/set") {
        // The hub that leads takes Home Assistant's commands.
        if (active_) {
            take_request(*node, payload);
        } else if (awaiting_role_ && !retained && early_requests_.size() < kEarlyRequests) {
            // Past kEarlyRequests further commands are dropped without an error message, which
            // bounds the memory used while waiting.
            early_requests_.emplace_back(node->addr, std::string(payload));
        }
    } else {
        take_node(*node, leaf, payload, retained);
    }
}

std::optional<std::string> HomeAssistant::gateway_of_status(const std::string &topic) const {
    constexpr std::string_view kStatus = "/status";
    // The length test demands at least one character of id and keeps prefix and suffix from
    // sharing a slash. For site home the two take 15 and 7 characters, so veltra/home/gw/g1/status
    // with 24 yields "g1", while veltra/home/gw/status with 21 is no match.
    if (topic.size() <= gateway_prefix_.size() + kStatus.size() ||
        topic.compare(0, gateway_prefix_.size(), gateway_prefix_) != 0 ||
        topic.compare(topic.size() - kStatus.size(), kStatus.size(), kStatus) != 0) {
        return std::nullopt;
    }
    std::string id = topic.substr(gateway_prefix_.size(),
                                  topic.size() - kStatus.size() - gateway_prefix_.size());
    // The id is a single topic level, as in the subscription's "+".
    if (id.find('/') != std::string::npos) return std::nullopt;
    return id;
}

// <prefix>/<component>/<this site's node_id>/<object_id>/config
bool HomeAssistant::is_site_config(const std::string &topic) const {
    const std::string &prefix = options_.topics.prefix;
    constexpr std::string_view kConfig = "/config";
    if (topic.size() <= prefix.size() + 1 || topic.compare(0, prefix.size(), prefix) != 0 ||
        topic[prefix.size()] != '/' || topic.size() < kConfig.size() ||
        topic.compare(topic.size() - kConfig.size(), kConfig.size(), kConfig) != 0) {
        return false;
    }
    const std::string rest =
        topic.substr(prefix.size() + 1, topic.size() - kConfig.size() - prefix.size() - 1);
    const std::size_t first = rest.find('/');
    const std::size_t last = rest.rfind('/');
    // With fewer than two slashes there is no middle level, and the length computed below would be
    // wrong.
    if (first == std::string::npos || first == last) return false;
    // For homeassistant/light/veltra_home/5_light/config the rest is light/veltra_home/5_light:
    // the middle level must be this site's node_id, and no third slash may follow.
    return rest.substr(first + 1, last - first - 1) == options_.topics.node_id() &&
           rest.find('/', first + 1) == last;
}

void HomeAssistant::take_node(const Node &node, std::string_view leaf, std::string_view payload,
                              bool retained) {
    if (payload.empty() || payload.size() > 65536) return;
    const tool::Parsed<JsonDocument> doc = JsonDocument::parse(std::string(payload));
    if (!doc || json_type(doc.value->root()) != HXJSON_Object) return;
    // These point into doc, which therefore has to stay alive to the end of the method.
    const std::vector<const HXJSON *> reports = reports_of(doc.value->root());
    // A report heard again from the broker's memory is no new press.
    if (leaf == "heard" && !retained && active_) {
        for (const HXJSON *report : reports) {
            for (const std::string &button : pressed_buttons(node, report))
                publisher_.publish(options_.topics.ha_action(node.addr), button, false,
                                   Delivery::outcome);
        }
    }
    // Heard reports serve only for button presses; the record is fed from the state topic alone.
    if (leaf != "state") return;
    NodeRecord &record = nodes_[node.addr];
    bool taken = false;
    // take() stands left of the || so that it runs for every report; the other way round, the
    // first one taken would keep the rest from being read.
    for (const HXJSON *report : reports)
        taken = record.state.take(node, report) || taken;
    if (taken) publish_state_locked(node, record);
}

void HomeAssistant::publish_state_locked(const Node &node, NodeRecord &record) {
    const std::string json = record.state.json(node);
    // An empty payload would delete the retained state instead of updating it. While inactive,
    // published stays as it was, and set_active clears it so that the first state after a takeover
    // is sent even if equal.
    if (!active_ || json.empty() || json == record.published) return;
    record.published = json;
    publisher_.publish(options_.topics.ha_state(node.addr), json, true, Delivery::outcome);
}

void HomeAssistant::take_request(const Node &node, std::string_view payload) {
    NodeRecord &record = nodes_[node.addr];
    // The last known state decides whether an "on" command has to go first. The record is created
    // here if the node has not reported yet.
    const LightRequest request = light_request(node, payload, record.state);
    if (!request.error.empty()) {
        refuse(options_.topics.ha_set(node.addr), request.error);
        return;
    }
    // Remembered when the command is sent, but not published here: it shows in the state JSON once
    // a state is next published.
    if (!request.color_mode.empty()) record.state.color_mode = request.color_mode;
    for (const OutgoingCommand &command : request.commands) {
        // Commands go out in the order light_request gave them and are not retained, since the
        // broker would otherwise hand them out again to later subscribers.
        publisher_.publish(command.to_node ? options_.topics.node(node.addr) + "/send"
                                           : "veltra/" + options_.topics.site + "/send",
                           command.message, false, Delivery::outcome);
    }
}

void HomeAssistant::take_config(const std::string &topic, std::string_view payload) {
    // Ours are republished as they are; any other of this site's node_id
    // belongs to a node the profiles no longer name.
    if (config_topics_.count(topic) > 0) return;
    // An empty payload means the config is already gone. The clearing published below may come
    // back this way and ends here, so it cannot loop.
    if (payload.empty()) {
        stale_configs_.erase(topic);
    } else if (active_) {
        publisher_.publish(topic, "", true, Delivery::outcome);
    } else {
        stale_configs_.insert(topic);
    }
}

// Reached only while active: take() checks that before each call, and take_request runs only on
// the active hub. Not retained, as it concerns one past command.
void HomeAssistant::refuse(const std::string &topic, const std::string &reason) {
    publisher_.publish("veltra/" + options_.topics.site + "/ha/error",
                       tool::JsonText().string("topic", topic).string("reason", reason).done(),
                       false, Delivery::outcome);
}

} // namespace veltra::home_assistant
