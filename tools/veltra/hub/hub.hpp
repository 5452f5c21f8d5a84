// A site's hub: it merges what the site's gateways hear into one report per
// frame and one state per node, encodes every command once and hands the
// same packet to the gateways that should advertise it, and gives each
// command one outcome. It relays provisioning to the gateways, which alone
// build its frames. Its state is rebuilt from the retained node states
// and what it hears, so it may be restarted at any time.
#pragma once

#include "command_tracker.hpp"
#include "frame_merge.hpp"
#include "gateway/mqtt_link.hpp"
#include "home_assistant.hpp"
#include "key.hpp"
#include "node_table.hpp"
#include "provision_relay.hpp"
#include "site_lease.hpp"
#include "site_topics.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace veltra::hub {

struct HubTiming {
    milliseconds gather{250};  // copies of a frame gathered into its report
    milliseconds window{3000}; // a frame heard again within this is the same report
    milliseconds grace{5000};  // a gateway's outcome may come this long after the advertisement
    std::chrono::seconds health_every{30};
    RouteRule route;
    LeaseTiming lease;
};

struct HubOptions {
    std::string site;
    std::string id; // this hub's name, unique in the site
    gateway::BrokerOptions broker;
    tool::Key key{};
    bool key_known = false;
    bool plain = false; // for messages that do not say
    std::uint32_t duration_ms = 1000;
    HubTiming timing;
    // Home Assistant discovery and commands for the profiled nodes, when set.
    std::optional<home_assistant::HomeAssistantOptions> home_assistant;
};

class Hub {
  public:
    explicit Hub(const HubOptions &options);

    // Starts the broker connection; empty on success, otherwise the reason.
    std::string start();
    // Runs until request_stop() or a refusal by the broker, then gives every
    // command still waiting its outcome and disconnects. Returns the status.
    int run();
    // Safe from any thread and from a signal handler.
    void request_stop(int status);

  private:
    struct GatewayState {
        bool online = false;
        std::string last_heard;
    };

    void on_message(const gateway::Received &message);
    void take_command(const SiteTopics::About &about, const std::string &payload,
                      Clock::time_point now);
    void gateway_outcome(const std::string &gateway, bool sent, std::string_view payload);
    void tick(Clock::time_point now);
    void report_frame(const MergedFrame &frame, bool leading, Clock::time_point now);
    void refuse(const std::string &payload, int addr, const std::string &reason);
    void publish_outcomes(const std::vector<Outcome> &outcomes);
    void provision_message(const SiteTopics::About &about, const gateway::Received &message,
                           Clock::time_point now);
    void publish(const std::vector<Publication> &publications);
    void publish_health();
    void gateway_seen(const std::string &gateway);
    std::set<std::string> online_gateways() const;

    const HubOptions options_;
    const SiteTopics topics_;
    gateway::Topics link_topics_;
    gateway::MqttLink link_;
    // Speaks only while this hub leads the site.
    std::unique_ptr<home_assistant::HomeAssistant> home_assistant_;
    std::atomic<int> stop_status_{-1};

    std::mutex mutex_; // everything below, between the broker's thread and run()
    FrameMerger merger_;
    NodeTable nodes_;
    SiteLease lease_;
    SiteLease::Role role_ = SiteLease::Role::listening;
    CommandTracker tracker_;
    ProvisionRelay provisioning_;
    std::map<std::string, GatewayState> gateways_;
    std::deque<std::pair<SiteTopics::About, std::string>> early_commands_;
    bool health_changed_ = true;
    Clock::time_point last_health_{};
    std::size_t undecoded_ = 0;
};

} // namespace veltra::hub
