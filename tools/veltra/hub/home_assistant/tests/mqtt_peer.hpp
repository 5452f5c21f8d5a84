// The Home Assistant layer's side of a test broker: a libmosquitto client
// that hands every message of its subscriptions to a callback and publishes
// for the layer, and a recorder of everything said on the broker.
#pragma once

#include "gateway/publisher.hpp"
#include "home_assistant.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace veltra::home_assistant_test {

struct Published {
    std::string topic;
    std::string payload;
    bool retained;
};

class MqttPeer : public gateway::Publisher {
  public:
    using Handler = std::function<void(const Published &)>;
    using Connected = std::function<void()>;

    // on_connect runs each time the subscriptions hold.
    MqttPeer(int port, std::vector<std::string> filters, Handler on_message,
             Connected on_connect = {});
    // Connects to 127.0.0.1, subscribes, and returns once the broker has
    // acknowledged the subscriptions.
    void start();
    ~MqttPeer() override;
    MqttPeer(const MqttPeer &) = delete;
    MqttPeer &operator=(const MqttPeer &) = delete;

    void publish(const std::string &topic, const std::string &payload, bool retain,
                 gateway::Delivery delivery) override;
    void publish(const std::string &topic, const std::string &payload, bool retain = false) {
        publish(topic, payload, retain, gateway::Delivery::outcome);
    }

  private:
    static void connected(mosquitto *, void *self, int rc);
    static void subscribed(mosquitto *, void *self, int mid, int count, const int *granted);
    static void arrived(mosquitto *, void *self, const mosquitto_message *message);

    int port_;
    mosquitto *mosq_ = nullptr;
    std::vector<std::string> filters_;
    Handler on_message_;
    Connected on_connect_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
};

// Everything on the broker, in the order it came.
class Recorder {
  public:
    explicit Recorder(int port);

    // The messages on topic, waiting up to timeout until there are count.
    std::vector<Published> wait_for(const std::string &topic, std::size_t count,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The messages on topics that start with prefix, waiting for count.
    std::vector<Published> wait_under(const std::string &prefix, std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<Published> all();
    // The messages on topic so far.
    std::vector<Published> on_topic(const std::string &topic) {
        return wait_for(topic, 0, std::chrono::milliseconds(0));
    }
    // Writes the capture as the discovery checker reads it, leaving out the
    // messages on topics that end with one of skip.
    void write(const std::string &path, const std::vector<std::string> &skip = {});
    void publish(const std::string &topic, const std::string &payload, bool retain = false) {
        peer_.publish(topic, payload, retain);
    }

  private:
    std::vector<Published> matching(const std::function<bool(const Published &)> &take);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Published> heard_;
    MqttPeer peer_;
};

// The layer on a connection of its own, as the hub runs it on its.
class LayerRun {
  public:
    enum class Start { active, standing_by, awaiting_role };
    LayerRun(int port, home_assistant::HomeAssistantOptions options, Start start = Start::active);
    home_assistant::HomeAssistant &layer() { return layer_; }

  private:
    // The layer publishes through the peer and the peer feeds the layer.
    struct Forward : gateway::Publisher {
        MqttPeer *peer = nullptr;
        void publish(const std::string &topic, const std::string &payload, bool retain,
                     gateway::Delivery delivery) override {
            peer->publish(topic, payload, retain, delivery);
        }
    };
    Forward forward_;
    home_assistant::HomeAssistant layer_;
    MqttPeer peer_;
};

} // namespace veltra::home_assistant_test
