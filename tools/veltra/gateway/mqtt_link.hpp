// The gateway's connection to its broker, on libmosquitto's network thread:
// credentials and TLS, the retained status with "offline" as the last will,
// the subscriptions, and reconnection with a capped, doubling delay. While
// the broker is away, outcomes wait in a bounded outbox and reports are
// dropped, so memory stays bounded however long it stays away.
#pragma once

#include "broker_url.hpp"
#include "publisher.hpp"
#include "topics.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

struct mosquitto;
struct mosquitto_message;

namespace veltra::gateway {

struct BrokerOptions {
    BrokerUrl url;
    std::string password; // resolved: file, URL or environment
    std::string ca_file;
    std::string client_cert;
    std::string client_key;
    int protocol = 4; // 4: MQTT 3.1.1, 5: MQTT 5
    int keepalive_s = 30;
    unsigned reconnect_max_s = 30;
    std::string log_name = "gateway"; // what its lines on standard error begin with
};

// The password: --password-file, else the URL's, else VELTRA_MQTT_PASSWORD.
// Errors name the source, never the text.
tool::Parsed<std::string> resolve_password(const std::string &file, const BrokerUrl &url);

class MqttLink : public Publisher {
  public:
    using MessageHandler = std::function<void(std::string_view topic, std::string_view payload)>;
    // Called once, from the network thread, when the broker refuses the
    // connection (credentials, access, client id): the reason in words.
    using RefusalHandler = std::function<void(const std::string &reason)>;

    MqttLink(std::string client_id, const Topics &topics, BrokerOptions options,
             std::size_t outbox_limit);
    ~MqttLink() override;
    MqttLink(const MqttLink &) = delete;
    MqttLink &operator=(const MqttLink &) = delete;

    // Configures the client and starts connecting in the background; empty
    // on success, otherwise why it cannot even try.
    std::string start(MessageHandler on_message, RefusalHandler on_refusal);

    void publish(const std::string &topic, const std::string &payload, bool retain,
                 Delivery delivery) override;

    // Publishes "offline", waits (up to timeout_ms) for the outbox and the
    // broker's acknowledgements, disconnects and stops the network thread.
    void finish(int timeout_ms);

    bool connected() const;
    // Outcomes that did not fit the outbox while the broker was away.
    std::size_t dropped_outcomes() const;

  private:
    struct Pending {
        std::string topic;
        std::string payload;
        bool retain;
    };

    static void on_connect(mosquitto *, void *self, int rc);
    static void on_disconnect(mosquitto *, void *self, int rc);
    static void on_message_arrived(mosquitto *, void *self, const mosquitto_message *message);
    static void on_publish(mosquitto *, void *self, int mid);

    void connected_now();
    // With mutex_ held.
    void send_locked(const std::string &topic, const std::string &payload, bool retain, int qos);

    std::string client_id_;
    const Topics &topics_;
    BrokerOptions options_;
    std::size_t outbox_limit_;
    mosquitto *mosq_ = nullptr;
    bool loop_running_ = false;
    MessageHandler on_message_;
    RefusalHandler on_refusal_;

    mutable std::mutex mutex_;
    std::condition_variable settled_;
    bool connected_ = false;
    bool refused_ = false;
    int unacknowledged_ = 0;
    std::size_t dropped_ = 0;
    std::deque<Pending> outbox_;
};

} // namespace veltra::gateway
