#include "mqtt_link.hpp"

#include "command_message.hpp"
#include "reconnect_schedule.hpp"
#include "streams.hpp"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <netdb.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/socket.h>

namespace veltra::gateway {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kQosOutcome = 1;
constexpr int kQosReport = 0;
constexpr int kQosCommands = 1;
constexpr const char *kOnline = "online";
constexpr const char *kOffline = "offline";
// A password file holds one line; anything longer is not one.
constexpr std::streamsize kMaxPasswordFile = 4096;
// How long one turn of the network loop waits for the socket.
constexpr int kLoopMs = 100;
// Reports are news: past this many messages waiting, they are dropped so that
// outcomes and status go first.
constexpr std::size_t kReportsWaitingLimit = 64;
// Unacknowledged outcomes on the wire at once; more wait in libmosquitto.
constexpr int kSendMaximum = 1000;
// A broker keeps the session (subscriptions, queued commands) this long
// after the gateway goes away.
constexpr std::uint32_t kSessionExpiryS = 86400;
// The largest packet the broker may send: a command message and its topic.
constexpr std::uint32_t kMaxPacket = kMaxCommandMessage + 512;
// Under MQTT 3.1.1 a clash of ids shows only as connections lost at once:
// this many in a row, each within kShortSession of its CONNACK.
constexpr int kClashSessions = 5;
constexpr milliseconds kShortSession{3000};
// How often a lasting flood is mentioned again.
constexpr std::chrono::seconds kSayAgain{60};
// How long a stop lets the network thread end by itself before waking it.
constexpr milliseconds kStopGrace{2000};
// A signal that only interrupts: a connect() to a broker whose host does not
// answer would hold a stop for the kernel's whole connect timeout (minutes).
constexpr int kWakeSignal = SIGURG;

void on_wake(int) {}

void install_wake() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = on_wake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: connect() returns EINTR
        return sigaction(kWakeSignal, &action, nullptr) == 0;
    }();
    (void)installed;
}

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

bool id_refused(int rc) {
    return rc == CONNACK_REFUSED_IDENTIFIER_REJECTED || rc == MQTT_RC_CLIENTID_NOT_VALID;
}

std::uint64_t unix_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// The resolver's own words when a name does not resolve; empty when it does.
std::string resolution_problem(const BrokerUrl &url) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(url.host.c_str(), nullptr, &hints, &found);
    if (found != nullptr) freeaddrinfo(found);
    if (rc == 0) return {};
    return "cannot resolve " + url.host + ": " + gai_strerror(rc);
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

MqttLink::MqttLink(std::string client_id, const Topics &topics, BrokerOptions options)
    : client_id_(std::move(client_id)), topics_(topics), options_(std::move(options)),
      failures_(options_.brokers.size()) {}

MqttLink::~MqttLink() {
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stop_thread_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);
}

std::string MqttLink::start(MessageHandler on_message, EndHandler on_end) {
    start_library();
    on_message_ = std::move(on_message);
    on_end_ = std::move(on_end);
    if (options_.brokers.empty()) return "no broker given";
    const bool tls = options_.brokers.front().url.tls;
    for (const BrokerAddress &b : options_.brokers) {
        if (b.url.tls != tls) return "give every --mqtt as mqtt:// or every one as mqtts://";
        if (b.url.user.empty() && !b.password.empty()) {
            return "a password needs a user name: mqtt://USER@host";
        }
    }
    // A persistent session: what is sent to the gateway while it is away
    // waits at the broker (within the broker's limits) instead of being lost.
    mosq_ = mosquitto_new(client_id_.c_str(), false, this);
    if (mosq_ == nullptr) return "cannot create the MQTT client: " + error_text(MOSQ_ERR_ERRNO);
    mosquitto_threaded_set(mosq_, true);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                         options_.protocol == 5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    // Commands are small and each waits for the air: no Nagle delay on them.
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_int_option(mosq_, MOSQ_OPT_SEND_MAXIMUM, kSendMaximum);
    mosquitto_connect_v5_callback_set(mosq_, on_connect);
    mosquitto_disconnect_v5_callback_set(mosq_, on_disconnect);
    mosquitto_message_v5_callback_set(mosq_, on_message_arrived);
    mosquitto_publish_v5_callback_set(mosq_, on_publish);
    mosquitto_log_callback_set(mosq_, on_log);

    const bool client_cert = !options_.client_cert.empty() || !options_.client_key.empty();
    if (!tls && (client_cert || !options_.ca_file.empty())) {
        return "--ca-file, --client-cert and --client-key need an mqtts:// URL";
    }
    if (tls) {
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
    install_wake();
    thread_ = std::thread([this] {
        network();
        const std::lock_guard lock(mutex_);
        network_ended_ = true;
        changed_.notify_all();
    });
    // Named for whoever looks at a gateway that does not stop.
    pthread_setname_np(thread_.native_handle(), "mqtt link");
    return {};
}

void MqttLink::network() {
    ReconnectSchedule schedule(options_.reconnect_max_s);
    for (;;) {
        bool held = false;
        for (std::size_t i = 0; i < options_.brokers.size(); ++i) {
            {
                const std::lock_guard lock(mutex_);
                if (stop_thread_ || ended_) return;
            }
            std::string problem;
            const Attempt result = attempt(i, problem);
            if (result == Attempt::ended) return;
            {
                // A connect() the stop interrupted is no failure to report.
                const std::lock_guard lock(mutex_);
                if (stop_thread_ || ended_) return;
            }
            if (result == Attempt::held) {
                held = true;
                break;
            }
            short_sessions_ = 0;
            if (failures_.changed(i, problem)) {
                tool::complain(options_.log_name + ": " + describe(options_.brokers[i].url) + ": " +
                               problem + "; retrying");
            }
        }
        if (held) schedule.reset();
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, schedule.next(), [this] { return stop_thread_ || ended_; });
        if (stop_thread_ || ended_) return;
    }
}

MqttLink::Attempt MqttLink::attempt(std::size_t broker, std::string &problem) {
    const BrokerAddress &b = options_.brokers[broker];
    const int credentials =
        mosquitto_username_pw_set(mosq_, b.url.user.empty() ? nullptr : b.url.user.c_str(),
                                  b.password.empty() ? nullptr : b.password.c_str());
    if (credentials != MOSQ_ERR_SUCCESS) {
        problem = "cannot set the user name: " + error_text(credentials);
        return Attempt::failed;
    }
    problem = resolution_problem(b.url);
    if (!problem.empty()) return Attempt::failed;

    got_connack_ = false;
    disconnect_rc_ = 0;
    last_log_error_.clear();
    int rc = MOSQ_ERR_SUCCESS;
    // Blocking, the library tries every address of the name in turn (IPv6
    // and IPv4), as a broker on 127.0.0.1 only needs where localhost is ::1
    // first; the TLS handshake and CONNACK follow in the loop.
    if (options_.protocol == 5) {
        mosquitto_property *properties = nullptr;
        mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     kSessionExpiryS);
        mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, kMaxPacket);
        rc = mosquitto_connect_bind_v5(mosq_, b.url.host.c_str(), b.url.port, options_.keepalive_s,
                                       nullptr, properties);
        mosquitto_property_free_all(&properties);
    } else {
        rc = mosquitto_connect(mosq_, b.url.host.c_str(), b.url.port, options_.keepalive_s);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        problem = failure_text(rc);
        return Attempt::failed;
    }
    if (!await_connack(problem)) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop(mosq_, 0, 1);
        {
            const std::lock_guard lock(mutex_);
            if (stop_thread_) return Attempt::ended;
        }
        if (id_refused(connack_rc_) && got_connack_) {
            end(describe(b.url) + " refused the client id " + client_id_ + ": " + problem);
            return Attempt::ended;
        }
        return Attempt::failed;
    }
    failures_.clear();
    tool::complain(options_.log_name + ": connected to " + describe(b.url) + " as " + client_id_);
    session(broker);
    {
        const std::lock_guard lock(mutex_);
        if (stop_thread_ || ended_) return Attempt::ended;
    }
    return Attempt::held;
}

bool MqttLink::await_connack(std::string &problem) {
    const Clock::time_point deadline = Clock::now() + milliseconds(options_.connack_timeout_ms);
    while (!got_connack_) {
        {
            const std::lock_guard lock(mutex_);
            if (stop_thread_) return false;
        }
        if (Clock::now() >= deadline) {
            problem = "no CONNACK within " + std::to_string(options_.connack_timeout_ms / 1000) +
                      " s of connecting";
            return false;
        }
        const int rc = mosquitto_loop(mosq_, kLoopMs, 1);
        if (got_connack_) break;
        if (rc != MOSQ_ERR_SUCCESS) {
            problem = failure_text(rc);
            return false;
        }
    }
    if (connack_rc_ != 0) {
        problem = "refused the connection: " + refusal_text(connack_rc_);
        return false;
    }
    return true;
}

void MqttLink::session(std::size_t broker) {
    const Clock::time_point since = Clock::now();
    // A session the broker kept has its subscriptions; subscribing again
    // would only have it send the retained messages once more.
    if (!session_present_ || !ever_subscribed_) subscribe();
    unsubscribed_ = false;
    {
        const std::lock_guard lock(mutex_);
        connected_ = true;
        send_locked(topics_.status, kOnline, true, kQosOutcome);
        std::deque<Pending> waiting;
        waiting.swap(outbox_);
        for (const Pending &p : waiting)
            send_locked(p.topic, p.payload, p.retain, kQosOutcome);
    }
    changed_.notify_all();
    for (;;) {
        if (stop_taking_.load() && !unsubscribed_) {
            for (const std::string &topic : topics_.subscriptions)
                mosquitto_unsubscribe(mosq_, nullptr, topic.c_str());
            unsubscribed_ = true;
            // The next run subscribes again, session or not.
            ever_subscribed_ = false;
        }
        bool stop = false;
        {
            const std::lock_guard lock(mutex_);
            stop = stop_thread_;
        }
        if (stop) {
            mosquitto_disconnect(mosq_);
            for (int i = 0; i < 10 && mosquitto_loop(mosq_, kLoopMs, 1) == MOSQ_ERR_SUCCESS; ++i) {}
            const std::lock_guard lock(mutex_);
            connected_ = false;
            return;
        }
        const int rc = mosquitto_loop(mosq_, kLoopMs, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            lost(broker, rc, since);
            return;
        }
    }
}

void MqttLink::subscribe() {
    // MQTT 5 shows the retain flag of every command as published, so that a
    // retained one is refused however it arrives.
    const int options = options_.protocol == 5 ? MQTT_SUB_OPT_RETAIN_AS_PUBLISHED : 0;
    for (const std::string &topic : topics_.subscriptions) {
        const int rc =
            mosquitto_subscribe_v5(mosq_, nullptr, topic.c_str(), kQosCommands, options, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            tool::complain(options_.log_name + ": cannot subscribe to " + topic + ": " +
                           error_text(rc));
        }
    }
    ever_subscribed_ = true;
}

void MqttLink::lost(std::size_t broker, int rc, Clock::time_point since) {
    {
        const std::lock_guard lock(mutex_);
        connected_ = false;
        // QoS 0 messages not yet written went with the connection; outcomes
        // stay with libmosquitto, which sends them again on reconnection.
        reports_waiting_ = 0;
    }
    changed_.notify_all();
    const std::string where = describe(options_.brokers[broker].url);
    if (disconnect_rc_ == MQTT_RC_SESSION_TAKEN_OVER) {
        end(where + " handed the session of client id " + client_id_ +
            " to another client: two gateways share this id; give each its own --id");
        return;
    }
    // A broker that restarts gives a fresh session; one that hands the
    // session to another client kept it for both.
    const bool suspect = Clock::now() - since < kShortSession && session_present_;
    short_sessions_ = suspect ? short_sessions_ + 1 : 0;
    if (short_sessions_ >= kClashSessions) {
        end(where + " closed " + std::to_string(short_sessions_) +
            " connections in a row within seconds of accepting them: another client is likely "
            "using the client id " +
            client_id_ + "; give each gateway its own --id");
        return;
    }
    const std::string reason =
        disconnect_rc_ >= 128 ? mosquitto_reason_string(disconnect_rc_) : failure_text(rc);
    tool::complain(options_.log_name + ": lost " + where + " (" + reason + "); reconnecting");
}

void MqttLink::end(const std::string &reason) {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
        connected_ = false;
    }
    changed_.notify_all();
    on_end_(reason);
}

std::string MqttLink::failure_text(int rc) const {
    if (rc == MOSQ_ERR_TLS || (!last_log_error_.empty() && options_.brokers.front().url.tls)) {
        return "TLS: " +
               (last_log_error_.empty() ? std::string("handshake failed") : last_log_error_);
    }
    return error_text(rc);
}

void MqttLink::on_connect(mosquitto *, void *self, int rc, int flags, const mqtt5__property *) {
    auto *link = static_cast<MqttLink *>(self);
    link->got_connack_ = true;
    link->connack_rc_ = rc;
    link->session_present_ = (flags & 1) != 0;
}

void MqttLink::on_disconnect(mosquitto *, void *self, int rc, const mqtt5__property *) {
    // The broker's reason first; the library's "connection lost" may follow.
    auto *link = static_cast<MqttLink *>(self);
    if (link->disconnect_rc_ < 128) link->disconnect_rc_ = rc;
}

void MqttLink::on_log(mosquitto *, void *self, int level, const char *text) {
    // The library says why TLS failed only here.
    if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) {
        static_cast<MqttLink *>(self)->last_log_error_ = text;
    }
}

void MqttLink::on_message_arrived(mosquitto *, void *self, const mosquitto_message *message,
                                  const mqtt5__property *properties) {
    auto *link = static_cast<MqttLink *>(self);
    if (!link->may_take()) return;
    Received received;
    received.topic = message->topic;
    received.payload = std::string_view(
        static_cast<const char *>(message->payload),
        message->payload == nullptr ? 0 : static_cast<std::size_t>(message->payloadlen));
    received.retained = message->retain;
    std::uint32_t expiry_s = 0;
    if (mosquitto_property_read_int32(properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry_s,
                                      false) != nullptr) {
        received.expires_at_ms = unix_ms() + std::uint64_t{expiry_s} * 1000;
    }
    link->on_message_(received);
}

bool MqttLink::may_take() {
    std::unique_lock lock(mutex_);
    const std::size_t waiting = waiting_outcomes_locked();
    if (not_taking_ && waiting <= options_.outcome_limit / 2) not_taking_ = false;
    if (!not_taking_ && waiting < options_.outcome_limit) return true;
    not_taking_ = true;
    ++not_taken_;
    // Said when it starts, then at most once a minute while a flood lasts.
    const Clock::time_point now = Clock::now();
    if (said_not_taking_ != Clock::time_point{} && now - said_not_taking_ < kSayAgain) return false;
    said_not_taking_ = now;
    const std::size_t skipped = not_taken_ - not_taken_said_;
    not_taken_said_ = not_taken_;
    lock.unlock();
    tool::complain("gateway: " + std::to_string(waiting) +
                   " outcomes wait for the broker: commands are not taken until half of them "
                   "are out (" +
                   std::to_string(skipped) + " not taken since this was last said)");
    return false;
}

void MqttLink::on_publish(mosquitto *, void *self, int mid, int, const mqtt5__property *) {
    auto *link = static_cast<MqttLink *>(self);
    {
        const std::lock_guard lock(link->mutex_);
        if (link->outcome_mids_.erase(mid) == 0 && link->reports_waiting_ > 0) {
            --link->reports_waiting_;
        }
    }
    link->changed_.notify_all();
}

int MqttLink::send_locked(const std::string &topic, const std::string &payload, bool retain,
                          int qos) {
    int mid = 0;
    const int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), qos, retain);
    // With no connection libmosquitto keeps a QoS 1 message and sends it
    // once reconnected: it waits like any other.
    if (rc == MOSQ_ERR_SUCCESS || (qos > 0 && rc == MOSQ_ERR_NO_CONN)) {
        if (qos > 0) {
            outcome_mids_.insert(mid);
        } else {
            ++reports_waiting_;
        }
    } else if (qos > 0) {
        ++lost_outcomes_;
        tool::complain(options_.log_name + ": cannot publish on " + topic + ": " + error_text(rc));
    }
    return mid;
}

void MqttLink::publish(const std::string &topic, const std::string &payload, bool retain,
                       Delivery delivery) {
    const std::lock_guard lock(mutex_);
    if (delivery == Delivery::report) {
        if (connected_ && reports_waiting_ + outcome_mids_.size() < kReportsWaitingLimit) {
            send_locked(topic, payload, retain, kQosReport);
        } else {
            ++dropped_reports_;
        }
        return;
    }
    if (connected_) {
        send_locked(topic, payload, retain, kQosOutcome);
    } else {
        // Bounded: commands are not taken once outcome_limit wait, and the
        // gateway's own queue adds at most its length.
        outbox_.push_back({topic, payload, retain});
    }
}

std::size_t MqttLink::finish(int timeout_ms) {
    if (!thread_.joinable()) return 0;
    stop_taking();
    const Clock::time_point deadline = Clock::now() + milliseconds(timeout_ms);
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline,
                        [this] { return ended_ || waiting_outcomes_locked() == 0; });
    if (connected_) {
        offline_mid_ = send_locked(topics_.status, kOffline, true, kQosOutcome);
        changed_.wait_until(lock, deadline,
                            [this] { return !connected_ || waiting_outcomes_locked() == 0; });
    }
    std::size_t unpublished = waiting_outcomes_locked() + lost_outcomes_;
    // "offline" itself is no command's outcome.
    if (outcome_mids_.count(offline_mid_) > 0) --unpublished;
    stop_thread_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, kStopGrace, [this] { return network_ended_; })) {
        // Held in connect(): each wake makes it give up one address.
        while (!network_ended_) {
            pthread_kill(thread_.native_handle(), kWakeSignal);
            changed_.wait_for(lock, milliseconds(kLoopMs), [this] { return network_ended_; });
        }
    }
    lock.unlock();
    thread_.join();
    return unpublished;
}

bool MqttLink::connected() const {
    const std::lock_guard lock(mutex_);
    return connected_;
}

std::size_t MqttLink::dropped_reports() const {
    const std::lock_guard lock(mutex_);
    return dropped_reports_;
}

std::size_t MqttLink::commands_not_taken() const {
    const std::lock_guard lock(mutex_);
    return not_taken_;
}

} // namespace veltra::gateway
