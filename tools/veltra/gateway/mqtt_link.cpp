#include "mqtt_link.hpp"

#include "../streams.hpp"

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace veltra::gateway {

namespace {

constexpr int kQosOutcome = 1;
constexpr int kQosReport = 0;
constexpr int kQosCommands = 1;
constexpr const char *kOnline = "online";
constexpr const char *kOffline = "offline";
// A password file holds one line; anything longer is not one.
constexpr std::streamsize kMaxPasswordFile = 4096;

// The library is started once for the process and never cleaned up: the
// network threads of every link use it until the process ends.
void start_library() {
    static const int started = mosquitto_lib_init();
    (void)started;
}

std::string error_text(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

// CONNACK results: 1 to 5 in MQTT 3.1.1, reason codes from 128 in MQTT 5.
std::string refusal_text(int rc) {
    return rc >= 128 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc);
}

} // namespace

tool::Parsed<std::string> resolve_password(const std::string &file, const BrokerUrl &url) {
    if (!file.empty()) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return {{}, "cannot read the password file " + file};
        std::string text(static_cast<std::size_t>(kMaxPasswordFile), '\0');
        in.read(text.data(), kMaxPasswordFile);
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (const std::size_t end = text.find_first_of("\r\n"); end != std::string::npos) {
            text.resize(end);
        }
        if (text.empty()) return {{}, "the password file " + file + " is empty"};
        return {std::move(text), {}};
    }
    if (url.has_password) return {url.password, {}};
    if (const char *env = std::getenv("VELTRA_MQTT_PASSWORD"); env != nullptr && *env != '\0') {
        return {std::string(env), {}};
    }
    return {std::string(), {}};
}

MqttLink::MqttLink(std::string client_id, const Topics &topics, BrokerOptions options,
                   std::size_t outbox_limit)
    : client_id_(std::move(client_id)), topics_(topics), options_(std::move(options)),
      outbox_limit_(outbox_limit) {}

MqttLink::~MqttLink() {
    if (mosq_ == nullptr) return;
    if (loop_running_) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, true);
    }
    mosquitto_destroy(mosq_);
}

std::string MqttLink::start(MessageHandler on_message, RefusalHandler on_refusal) {
    start_library();
    on_message_ = std::move(on_message);
    on_refusal_ = std::move(on_refusal);
    // A clean session: commands sent while the gateway was away are not
    // replayed later, when they may no longer be wanted, nor twice.
    mosq_ = mosquitto_new(client_id_.c_str(), true, this);
    if (mosq_ == nullptr) return "cannot create the MQTT client: " + error_text(MOSQ_ERR_ERRNO);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                         options_.protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    // Commands are small and each waits for the air: no Nagle delay on them.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, on_connect);
    mosquitto_disconnect_callback_set(mosq_, on_disconnect);
    mosquitto_message_callback_set(mosq_, on_message_arrived);
    mosquitto_publish_callback_set(mosq_, on_publish);
    mosquitto_reconnect_delay_set(mosq_, 1, options_.reconnect_max_s, true);

    const BrokerUrl &url = options_.url;
    if (!url.user.empty() || !options_.password.empty()) {
        if (url.user.empty()) return "a password needs a user name: mqtt://USER@host";
        const int rc = mosquitto_username_pw_set(
            mosq_, url.user.c_str(),
            options_.password.empty() ? nullptr : options_.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) return "cannot set the user name: " + error_text(rc);
    }
    const bool client_cert = !options_.client_cert.empty() || !options_.client_key.empty();
    if (!url.tls && (client_cert || !options_.ca_file.empty())) {
        return "--ca-file, --client-cert and --client-key need an mqtts:// URL";
    }
    if (url.tls) {
        if (client_cert && (options_.client_cert.empty() || options_.client_key.empty())) {
            return "a client certificate needs both --client-cert and --client-key";
        }
        if (options_.ca_file.empty()) mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        const auto opt = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
        const int rc =
            mosquitto_tls_set(mosq_, opt(options_.ca_file), nullptr, opt(options_.client_cert),
                              opt(options_.client_key), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return "cannot set up TLS: " + error_text(rc);
    }
    const int will =
        mosquitto_will_set(mosq_, topics_.status.c_str(), static_cast<int>(std::strlen(kOffline)),
                           kOffline, kQosOutcome, true);
    if (will != MOSQ_ERR_SUCCESS) return "cannot set the last will: " + error_text(will);

    // A broker that is down or failing now is retried by the network thread.
    const int rc = mosquitto_connect_async(mosq_, url.host.c_str(), url.port, options_.keepalive_s);
    if (rc == MOSQ_ERR_INVAL) return "cannot connect to " + describe(url) + ": " + error_text(rc);
    if (rc != MOSQ_ERR_SUCCESS) {
        tool::complain(options_.log_name + ": cannot connect to " + describe(url) + ": " +
                       error_text(rc) + "; retrying");
    }
    const int loop = mosquitto_loop_start(mosq_);
    if (loop != MOSQ_ERR_SUCCESS) return "cannot start the MQTT thread: " + error_text(loop);
    loop_running_ = true;
    return {};
}

void MqttLink::on_connect(mosquitto *, void *self, int rc) {
    auto *link = static_cast<MqttLink *>(self);
    if (rc != 0) {
        {
            const std::lock_guard lock(link->mutex_);
            if (link->refused_) return;
            link->refused_ = true;
        }
        // Retrying with the same credentials would only be refused again.
        mosquitto_disconnect(link->mosq_);
        link->settled_.notify_all();
        link->on_refusal_(describe(link->options_.url) +
                          " refused the connection: " + refusal_text(rc));
        return;
    }
    link->connected_now();
}

void MqttLink::connected_now() {
    for (const std::string &topic : topics_.subscriptions) {
        const int rc = mosquitto_subscribe(mosq_, nullptr, topic.c_str(), kQosCommands);
        if (rc != MOSQ_ERR_SUCCESS) {
            tool::complain(options_.log_name + ": cannot subscribe to " + topic + ": " +
                           error_text(rc));
        }
    }
    tool::complain(options_.log_name + ": connected to " + describe(options_.url) + " as " +
                   client_id_);
    const std::lock_guard lock(mutex_);
    connected_ = true;
    send_locked(topics_.status, kOnline, true, kQosOutcome);
    std::deque<Pending> waiting;
    waiting.swap(outbox_);
    for (const Pending &p : waiting)
        send_locked(p.topic, p.payload, p.retain, kQosOutcome);
}

void MqttLink::on_disconnect(mosquitto *, void *self, int rc) {
    auto *link = static_cast<MqttLink *>(self);
    bool was_connected = false;
    {
        const std::lock_guard lock(link->mutex_);
        was_connected = link->connected_;
        link->connected_ = false;
        link->unacknowledged_ = 0;
    }
    link->settled_.notify_all();
    if (rc != 0 && was_connected) {
        tool::complain(link->options_.log_name + ": lost the broker (" + error_text(rc) +
                       "); reconnecting");
    }
}

void MqttLink::on_message_arrived(mosquitto *, void *self, const mosquitto_message *message) {
    auto *link = static_cast<MqttLink *>(self);
    const std::string_view payload(
        static_cast<const char *>(message->payload),
        message->payload == nullptr ? 0 : static_cast<std::size_t>(message->payloadlen));
    link->on_message_(message->topic, payload);
}

void MqttLink::on_publish(mosquitto *, void *self, int) {
    auto *link = static_cast<MqttLink *>(self);
    {
        const std::lock_guard lock(link->mutex_);
        if (link->unacknowledged_ > 0) --link->unacknowledged_;
    }
    link->settled_.notify_all();
}

void MqttLink::send_locked(const std::string &topic, const std::string &payload, bool retain,
                           int qos) {
    const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(),
                                     static_cast<int>(payload.size()), payload.data(), qos, retain);
    if (rc == MOSQ_ERR_SUCCESS) {
        ++unacknowledged_;
    } else if (qos > 0 && rc == MOSQ_ERR_NO_CONN) {
        // libmosquitto has queued it already and sends it once reconnected:
        // the outbox must not send it a second time.
    } else if (qos > 0 && outbox_.size() < outbox_limit_) {
        outbox_.push_back({topic, payload, retain});
    } else if (qos > 0) {
        ++dropped_;
    }
}

void MqttLink::publish(const std::string &topic, const std::string &payload, bool retain,
                       Delivery delivery) {
    const std::lock_guard lock(mutex_);
    if (connected_) {
        send_locked(topic, payload, retain,
                    delivery == Delivery::outcome ? kQosOutcome : kQosReport);
    } else if (delivery == Delivery::outcome) {
        if (outbox_.size() < outbox_limit_) {
            outbox_.push_back({topic, payload, retain});
        } else {
            ++dropped_;
        }
    }
}

void MqttLink::finish(int timeout_ms) {
    if (!loop_running_) return;
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (connected_ && !refused_) {
        send_locked(topics_.status, kOffline, true, kQosOutcome);
        settled_.wait_until(lock, deadline, [this] { return unacknowledged_ == 0 || !connected_; });
    }
    lock.unlock();
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    loop_running_ = false;
}

bool MqttLink::connected() const {
    const std::lock_guard lock(mutex_);
    return connected_;
}

std::size_t MqttLink::dropped_outcomes() const {
    const std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace veltra::gateway
