// A plain MQTT client for the tests, on libmosquitto: publishes, and keeps
// every message of its subscriptions for the test to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace veltra::gateway_test {

struct Message {
    std::string topic;
    std::string payload;
    bool retained;
};

// A member of a JSON message as text: "" when absent or not a string.
std::string json_member(const std::string &json, const char *name);
// A number member of a JSON message, or -1 when absent or not a number.
long json_number(const std::string &json, const char *name);

class MqttClient {
  public:
    // Connects to 127.0.0.1:port and subscribes to every topic filter given;
    // protocol 4 is MQTT 3.1.1, 5 is MQTT 5.
    MqttClient(int port, const std::vector<std::string> &filters, const std::string &user = {},
               const std::string &password = {}, int protocol = 4);
    ~MqttClient();
    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    void publish(const std::string &topic, const std::string &payload, bool retain = false);
    // With an MQTT 5 message expiry interval (a client of protocol 5).
    void publish_expiring(const std::string &topic, const std::string &payload,
                          std::uint32_t expiry_s);

    // The messages on topic so far, waiting up to timeout until there are count.
    std::vector<Message> wait_for(const std::string &topic, std::size_t count,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The same for a stream that may come slowly (valgrind, an emulator):
    // waits as long as messages keep arriving, until stall passes without one.
    std::vector<Message> wait_while_arriving(const std::string &topic, std::size_t count,
                                             std::chrono::milliseconds stall);
    std::vector<Message> on(const std::string &topic);
    // Every message so far, of every topic.
    std::vector<Message> all();

  private:
    static void arrived(mosquitto *, void *self, const mosquitto_message *message);
    static void connected(mosquitto *, void *self, int rc);
    static void subscribed(mosquitto *, void *self, int mid, int count, const int *granted);
    // Runs the connection, reconnecting, until the client goes.
    void network();

    mosquitto *mosq_;
    std::vector<std::string> filters_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool subscribed_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::map<std::string, std::vector<Message>> messages_; // by topic
};

} // namespace veltra::gateway_test
