// The gateway's connection to its brokers, on a network thread of its own:
// credentials and TLS, a persistent session (stable client id, clean session
// off) so that the broker keeps commands while the gateway is away, the
// retained status with "offline" as the last will, and reconnection on the
// ReconnectSchedule, trying each broker in the order given.
//
// What leaves waits in one bound: outcomes (QoS 1) are kept until the broker
// acknowledges them, and while more than outcome_limit wait, no command is
// taken; reports (QoS 0) are dropped first, whenever the outgoing queue is
// deep or the broker away.
#pragma once

#include "broker_url.hpp"
#include "failure_log.hpp"
#include "publisher.hpp"
#include "received.hpp"
#include "topics.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace veltra::gateway {

struct BrokerAddress {
    BrokerUrl url;
    std::string password; // resolved: file, URL or environment
};

struct BrokerOptions {
    std::vector<BrokerAddress> brokers; // tried in this order
    std::string ca_file;
    std::string client_cert;
    std::string client_key;
    int protocol = 4; // 4: MQTT 3.1.1, 5: MQTT 5
    int keepalive_s = 30;
    unsigned reconnect_max_s = 30;
    // Outcomes that may wait for the broker before commands are no longer taken.
    std::size_t outcome_limit = 4096;
    // How long a broker that took the TCP connection has to answer CONNECT.
    int connack_timeout_ms = 10000;
    std::string log_name = "gateway"; // what its lines on standard error begin with
};

// The password: --password-file, else the URL's, else VELTRA_MQTT_PASSWORD.
// Errors name the source, never the text.
tool::Parsed<std::string> resolve_password(const std::string &file, const BrokerUrl &url);

class MqttLink : public Publisher {
  public:
    using MessageHandler = std::function<void(const Received &)>;
    // Called once, from the network thread, when the link gives up for good
    // (another client holds this id): the reason in words.
    using EndHandler = std::function<void(const std::string &reason)>;

    MqttLink(std::string client_id, const Topics &topics, BrokerOptions options);
    ~MqttLink() override;
    MqttLink(const MqttLink &) = delete;
    MqttLink &operator=(const MqttLink &) = delete;

    // Configures the client and starts the network thread, which connects
    // and keeps reconnecting; empty on success, otherwise why it cannot try.
    std::string start(MessageHandler on_message, EndHandler on_end);

    void publish(const std::string &topic, const std::string &payload, bool retain,
                 Delivery delivery) override;

    // Takes no more commands: unsubscribes. Safe from a signal handler.
    void stop_taking() { stop_taking_.store(true); }

    // Waits (up to timeout_ms) until every outcome is acknowledged, publishes
    // "offline", disconnects and ends the network thread. Returns how many
    // outcomes could not be published.
    std::size_t finish(int timeout_ms);

    bool connected() const;
    // Reports dropped because the outgoing queue was deep or the broker away.
    std::size_t dropped_reports() const;
    // Commands not taken because too many outcomes waited.
    std::size_t commands_not_taken() const;

  private:
    struct Pending {
        std::string topic;
        std::string payload;
        bool retain;
    };
    enum class Attempt { failed, held, ended };

    static void on_connect(mosquitto *, void *self, int rc, int flags, const mqtt5__property *);
    static void on_disconnect(mosquitto *, void *self, int rc, const mqtt5__property *);
    static void on_message_arrived(mosquitto *, void *self, const mosquitto_message *message,
                                   const mqtt5__property *properties);
    static void on_publish(mosquitto *, void *self, int mid, int rc, const mqtt5__property *);
    static void on_log(mosquitto *, void *self, int level, const char *text);

    void network();
    // One broker: connects, and runs the session while it holds. The
    // reason of a failure goes to problem.
    Attempt attempt(std::size_t broker, std::string &problem);
    bool await_connack(std::string &problem);
    void session(std::size_t broker);
    void subscribe();
    void lost(std::size_t broker, int rc, std::chrono::steady_clock::time_point since);
    void end(const std::string &reason);
    // Whether a command may be taken now: not while outcome_limit wait.
    bool may_take();
    std::string failure_text(int rc) const;
    // With mutex_ held.
    // Returns the message id.
    int send_locked(const std::string &topic, const std::string &payload, bool retain, int qos);
    std::size_t waiting_outcomes_locked() const { return outcome_mids_.size() + outbox_.size(); }

    std::string client_id_;
    const Topics &topics_;
    BrokerOptions options_;
    mosquitto *mosq_ = nullptr;
    std::thread thread_;
    MessageHandler on_message_;
    EndHandler on_end_;
    FailureLog failures_;

    std::atomic<bool> stop_taking_{false};
    // Set by the network thread only.
    bool ever_subscribed_ = false;
    bool unsubscribed_ = false;
    bool got_connack_ = false;
    int connack_rc_ = 0;
    bool session_present_ = false;
    int disconnect_rc_ = 0;
    std::string last_log_error_;
    int short_sessions_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_thread_ = false;
    bool network_ended_ = false;
    bool ended_ = false;
    bool connected_ = false;
    bool not_taking_ = false; // the bound is reached
    int offline_mid_ = -1;
    std::unordered_set<int> outcome_mids_;
    std::size_t reports_waiting_ = 0;
    std::size_t dropped_reports_ = 0;
    std::size_t not_taken_ = 0;
    std::size_t not_taken_said_ = 0;
    std::chrono::steady_clock::time_point said_not_taking_{};
    std::size_t lost_outcomes_ = 0;
    std::deque<Pending> outbox_;
};

} // namespace veltra::gateway
