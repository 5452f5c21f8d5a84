/*
 * Gives a test its own view of an MQTT broker: it connects, subscribes to the given filters and
 * keeps what arrives, grouped by topic, until the test asks for it. One thread runs the
 * libmosquitto loop and the callbacks fire on it, while the test's threads publish and wait.
 * mutex_ guards the stored messages and the two flags, and changed_ wakes waiters on both sides.
 * The constructor returns only after the subscription is acknowledged, so a test can publish
 * straight after it.
 */
#include "support/mqtt_client.hpp"

#include "support/message_log.hpp"

#include <veltra/hxjson.h>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <pthread.h>
#include <stdexcept>

namespace veltra::gateway_test {

namespace {

constexpr int kLoopMs = 100;
// As libmosquitto's own loop waits between attempts.
constexpr std::chrono::seconds kReconnectDelay{1};

} // namespace

// Text that does not parse, a missing member and a member of another kind all give an empty
// string. Only the low byte of type is compared, so flag bits above it do not matter.
std::string json_member(const std::string &json, const char *name) {
    HXJSON *root = HXJSON_Parse(json.c_str());
    const HXJSON *item = root != nullptr ? HXJSON_GetObjectItem(root, name) : nullptr;
    std::string value =
        item != nullptr && (item->type & 0xFF) == HXJSON_String ? item->valuestring : "";
    HXJSON_Delete(root);
    return value;
}

// Gives -1 where there is no such number, so a real -1 looks the same. Fractions are cut toward
// zero: 2.7 gives 2.
long json_number(const std::string &json, const char *name) {
    HXJSON *root = HXJSON_Parse(json.c_str());
    const HXJSON *item = root != nullptr ? HXJSON_GetObjectItem(root, name) : nullptr;
    const long value = item != nullptr && (item->type & 0xFF) == HXJSON_Number
                           ? static_cast<long>(item->valuedouble)
                           : -1;
    HXJSON_Delete(root);
    return value;
}

MqttClient::MqttClient(int port, const std::vector<std::string> &filters, const std::string &user,
                       const std::string &password, int protocol)
    : mosq_(nullptr), filters_(filters) {
    mosquitto_lib_init();
    // A null id needs a clean session, so the broker keeps no subscriptions between connections.
    // The this pointer comes back as self in the callbacks.
    mosq_ = mosquitto_new(nullptr, true, this);
    if (mosq_ == nullptr) throw std::runtime_error("mosquitto_new failed");
    // The test's threads publish while network() runs the loop, so the library must be told that
    // threads are in use.
    mosquitto_threaded_set(mosq_, true);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                         protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    mosquitto_connect_callback_set(mosq_, connected);
    mosquitto_message_callback_set(mosq_, arrived);
    mosquitto_subscribe_callback_set(mosq_, subscribed);
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("the test client cannot connect");
    }
    thread_ = std::thread([this] { network(); });
    pthread_setname_np(thread_.native_handle(), "test client");
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return subscribed_; })) {
        stopping_ = true;
        // network() takes this mutex to read stopping_, so joining with it held would deadlock.
        lock.unlock();
        thread_.join();
        mosquitto_destroy(mosq_);
        throw std::runtime_error("the test client did not subscribe");
    }
}

MqttClient::~MqttClient() {
    {
        // Set under the mutex, so that network() cannot check the flag, miss the notification and
        // then sleep its whole delay.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    mosquitto_destroy(mosq_);
}

void MqttClient::network() {
    // Its own loop, not libmosquitto's: that one's thread keeps reconnecting
    // to a broker that was killed and cannot be stopped while it does.
    const auto stopping = [this] {
        const std::lock_guard lock(mutex_);
        return stopping_;
    };
    while (!stopping()) {
        if (mosquitto_loop(mosq_, kLoopMs, 1) == MOSQ_ERR_SUCCESS) continue;
        std::unique_lock lock(mutex_);
        // Waits on the condition instead of sleeping, so the destructor can cut the delay short.
        // The mutex is released before the reconnect, which may block.
        if (changed_.wait_for(lock, kReconnectDelay, [this] { return stopping_; })) break;
        lock.unlock();
        mosquitto_reconnect(mosq_);
    }
    if (mosquitto_disconnect(mosq_) != MOSQ_ERR_SUCCESS) return;
    // Gives the DISCONNECT up to ten rounds of 100 ms, about a second, to go out; the first error,
    // such as the closed connection, ends it sooner.
    for (int i = 0; i < 10 && mosquitto_loop(mosq_, kLoopMs, 1) == MOSQ_ERR_SUCCESS; ++i) {}
}

// Runs after each successful reconnect too, which renews the subscriptions a clean session lost.
// On a refused connection nothing is subscribed, and the constructor's wait runs out.
void MqttClient::connected(mosquitto *, void *self, int rc) {
    auto *client = static_cast<MqttClient *>(self);
    if (rc != 0) return;
    std::vector<char *> filters;
    for (std::string &filter : client->filters_)
        filters.push_back(filter.data());
    // Its SUBACK says every subscription holds.
    mosquitto_subscribe_multiple(client->mosq_, nullptr, static_cast<int>(filters.size()),
                                 filters.data(), 1, 0, nullptr);
}

void MqttClient::subscribed(mosquitto *, void *self, int, int, const int *) {
    auto *client = static_cast<MqttClient *>(self);
    const std::lock_guard lock(client->mutex_);
    client->subscribed_ = true;
    client->changed_.notify_all();
}

void MqttClient::arrived(mosquitto *, void *self, const mosquitto_message *message) {
    auto *client = static_cast<MqttClient *>(self);
    const std::string_view kind = test::message_kind_of_topic(message->topic);
    // A retained status may be an earlier run's; an empty message clears one.
    if (!kind.empty() && message->payloadlen > 0)
        test::log_message(kind, std::string_view(static_cast<const char *>(message->payload),
                                                 static_cast<std::size_t>(message->payloadlen)));
    const std::lock_guard lock(client->mutex_);
    // Topic and payload are copied because libmosquitto frees the message once the callback
    // returns.
    client->messages_[message->topic].push_back(
        {message->topic,
         std::string(static_cast<const char *>(message->payload),
                     static_cast<std::size_t>(message->payloadlen)),
         message->retain});
    client->changed_.notify_all();
}

// Sends at QoS 1. Returning means that the library accepted the message, not that the broker has
// acknowledged it.
void MqttClient::publish(const std::string &topic, const std::string &payload, bool retain) {
    const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("publish failed");
}

// Message expiry is an MQTT 5 property, so the client must have been made with protocol 5. The
// property list stays the caller's and is freed before the result is checked, so a throw does not
// leak it.
void MqttClient::publish_expiring(const std::string &topic, const std::string &payload,
                                  std::uint32_t expiry_s) {
    mosquitto_property *properties = nullptr;
    mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, expiry_s);
    const int rc =
        mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, false, properties);
    mosquitto_property_free_all(&properties);
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("publish failed");
}

// Returns everything on the topic, also after a timeout, so the caller must check the size: asked
// for 3 with 2 there, it returns 2 when time is up.
std::vector<Message> MqttClient::wait_for(const std::string &topic, std::size_t count,
                                          std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return messages_[topic].size() >= count; });
    return messages_[topic];
}

// The stall limit starts anew with each arrival, so the total wait is not bounded by it. With
// count 5 and a stall of 2 s, a message each second is waited for to the fifth, but a gap of 2 s
// returns what is there.
std::vector<Message> MqttClient::wait_while_arriving(const std::string &topic, std::size_t count,
                                                     std::chrono::milliseconds stall) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const std::size_t before = messages_[topic].size();
        changed_.wait_for(lock, stall, [&] {
            return messages_[topic].size() >= count || messages_[topic].size() > before;
        });
        const std::size_t now = messages_[topic].size();
        if (now >= count || now == before) return messages_[topic];
    }
}

// A count of 0 is already met, so this returns the present messages without waiting.
std::vector<Message> MqttClient::on(const std::string &topic) {
    return wait_for(topic, 0, std::chrono::milliseconds(0));
}

// Grouped by topic and in arrival order within each, not in arrival order overall.
std::vector<Message> MqttClient::all() {
    const std::lock_guard lock(mutex_);
    std::vector<Message> every;
    for (const auto &[topic, messages] : messages_)
        every.insert(every.end(), messages.begin(), messages.end());
    return every;
}

} // namespace veltra::gateway_test
