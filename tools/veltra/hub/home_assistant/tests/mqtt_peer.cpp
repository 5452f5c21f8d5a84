/*
 * Connects libmosquitto clients to a local test broker and carries messages between the library's
 * network thread and the thread of the test. Building a peer opens no connection: start()
 * connects, the connect callback subscribes, and the broker's acknowledgement of that releases
 * start(), so a message published after it returns is not missed. The recorder appends what it
 * hears to a list under its mutex, and its waits recount that list as it grows. LayerRun closes
 * the loop, feeding arrivals to the layer and sending the layer's output over the same connection.
 */
#include "mqtt_peer.hpp"

#include "json_text.hpp"

#include <mosquitto.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace veltra::home_assistant_test {

MqttPeer::MqttPeer(int port, std::vector<std::string> filters, Handler on_message,
                   Connected on_connect)
    : port_(port), filters_(std::move(filters)), on_message_(std::move(on_message)),
      on_connect_(std::move(on_connect)) {
    mosquitto_lib_init();
    // With no client id the library makes one up, so several peers can share a broker; a repeated
    // id would disconnect the earlier client. The last argument is what the static callbacks get
    // back as self.
    mosq_ = mosquitto_new(nullptr, true, this);
    if (mosq_ == nullptr) throw std::runtime_error("mosquitto_new failed");
    mosquitto_connect_callback_set(mosq_, connected);
    mosquitto_subscribe_callback_set(mosq_, subscribed);
    mosquitto_message_callback_set(mosq_, arrived);
}

void MqttPeer::start() {
    if (mosquitto_connect(mosq_, "127.0.0.1", port_, 30) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("the test peer cannot connect to port " + std::to_string(port_));
    }
    // The predicate covers an acknowledgement that came in before this wait began.
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return subscribed_; })) {
        throw std::runtime_error("the broker did not acknowledge the test peer's subscriptions");
    }
}

MqttPeer::~MqttPeer() {
    // The disconnect comes first because an unforced loop_stop joins the network thread, which
    // ends only once the client has disconnected.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void MqttPeer::connected(mosquitto *, void *self, int rc) {
    auto *peer = static_cast<MqttPeer *>(self);
    if (rc != 0) return;
    std::vector<char *> filters;
    for (std::string &filter : peer->filters_)
        filters.push_back(filter.data());
    // One request for all filters brings one acknowledgement, so subscribed() need not count them.
    mosquitto_subscribe_multiple(peer->mosq_, nullptr, static_cast<int>(filters.size()),
                                 filters.data(), 1, 0, nullptr);
}

void MqttPeer::subscribed(mosquitto *, void *self, int, int, const int *) {
    auto *peer = static_cast<MqttPeer *>(self);
    // Runs on the network thread, before start() is released and without the mutex held, so the
    // callback may publish.
    if (peer->on_connect_) peer->on_connect_();
    const std::lock_guard lock(peer->mutex_);
    peer->subscribed_ = true;
    peer->changed_.notify_all();
}

void MqttPeer::arrived(mosquitto *, void *self, const mosquitto_message *message) {
    auto *peer = static_cast<MqttPeer *>(self);
    // The length is passed because a payload may hold zero bytes. The broker sets retain on what
    // it had stored before the subscription, not on live traffic.
    peer->on_message_({message->topic,
                       std::string(static_cast<const char *>(message->payload),
                                   static_cast<std::size_t>(message->payloadlen)),
                       message->retain});
}

void MqttPeer::publish(const std::string &topic, const std::string &payload, bool retain,
                       gateway::Delivery) {
    // Returns once the message is queued at QoS 1, without waiting for the broker.
    const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("publish on " + topic + " failed");
}

Recorder::Recorder(int port)
    : peer_(port, {"#"}, [this](const Published &h) {
          const std::lock_guard lock(mutex_);
          heard_.push_back(h);
          changed_.notify_all();
      }) {
    peer_.start();
}

// The caller holds mutex_.
std::vector<Published> Recorder::matching(const std::function<bool(const Published &)> &take) {
    std::vector<Published> out;
    for (const Published &h : heard_) {
        if (take(h)) out.push_back(h);
    }
    return out;
}

std::vector<Published> Recorder::wait_for(const std::string &topic, std::size_t count,
                                          std::chrono::milliseconds timeout) {
    const auto on = [&](const Published &h) { return h.topic == topic; };
    std::unique_lock lock(mutex_);
    // A timeout is no error here: the caller gets what there is, perhaps fewer or more than count,
    // and checks the size.
    changed_.wait_for(lock, timeout, [&] { return matching(on).size() >= count; });
    return matching(on);
}

std::vector<Published> Recorder::wait_under(const std::string &prefix, std::size_t count,
                                            std::chrono::milliseconds timeout) {
    const auto under = [&](const Published &h) { return h.topic.rfind(prefix, 0) == 0; };
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return matching(under).size() >= count; });
    return matching(under);
}

std::vector<Published> Recorder::all() {
    const std::lock_guard lock(mutex_);
    return heard_;
}

void Recorder::write(const std::string &path, const std::vector<std::string> &skip) {
    std::ofstream out(path);
    // all() hands out a copy, so the file is written without holding up the network thread.
    for (const Published &h : all()) {
        const bool skipped = std::any_of(skip.begin(), skip.end(), [&](const std::string &end) {
            return h.topic.size() >= end.size() &&
                   h.topic.compare(h.topic.size() - end.size(), end.size(), end) == 0;
        });
        if (skipped) continue;
        out << tool::JsonText()
                   .string("topic", h.topic)
                   .string("payload", h.payload)
                   .boolean("retained", h.retained)
                   .done()
            << '\n';
    }
}

LayerRun::LayerRun(int port, home_assistant::HomeAssistantOptions options, Start start)
    : layer_(std::move(options), forward_),
      peer_(
          port, layer_.subscriptions(),
          [this](const Published &h) { layer_.take(h.topic, h.payload, h.retained); },
          [this] { layer_.announce(); }) {
    // The pointer and the role are set before start(), since the layer may publish from the first
    // acknowledgement on.
    forward_.peer = &peer_;
    if (start == Start::standing_by) layer_.set_active(false);
    if (start == Start::awaiting_role) layer_.await_role();
    peer_.start();
}

} // namespace veltra::home_assistant_test
