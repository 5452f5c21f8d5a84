// The gateway's two paths against a real mosquitto on loopback:
// - reports: recorded HCI events (an LE Advertising Report carrying a
//   protocol packet) through the event parser, the decoder and the gateway
//   to the broker, counted as they reach a subscriber;
// - commands: from a client's publish to the moment the gateway hands the
//   encoded packet to its radio (manual time per command).
#include "events.hpp"
#include "gateway/bridge.hpp"
#include "support/broker.hpp"
#include "support/test_key.hpp"

#include <veltra/veltra.h>

#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace veltra;
using Clock = std::chrono::steady_clock;

// One LE Advertising Report event, type byte removed, with a device control
// packet as another sender puts it on the air.
std::vector<std::uint8_t> recorded_event() {
    veltra_variable_init(test::kTestKey.data(), 1);
    std::uint8_t frame[22] = {};
    const std::uint8_t data[] = {0x01};
    veltra_device_control(0x0123, data, 1, frame, sizeof frame, 0);
    std::uint8_t packet[32] = {};
    const int n = veltra_linux_drv_pkt(frame, 16, packet, VELTRA_PKT_RADIO);
    // LE Meta, length, Advertising Report, one report: non-connectable,
    // public address 00:AA:01:00:00:42, the data, -60 dBm.
    const std::uint8_t head[] = {0x02, 1, 0x03, 0x00, 0x42, 0x00, 0x00, 0x01, 0xAA, 0x00};
    const auto data_len = static_cast<std::size_t>(n - 1);
    std::vector<std::uint8_t> event(2 + sizeof head + 1 + data_len + 1);
    event[0] = 0x3E;
    event[1] = static_cast<std::uint8_t>(event.size() - 2);
    std::copy(std::begin(head), std::end(head), event.begin() + 2);
    event[2 + sizeof head] = static_cast<std::uint8_t>(data_len);
    std::copy(packet + 1, packet + n, event.begin() + 3 + sizeof head);
    event.back() = 0xC4;
    return event;
}

// Delivers batches of the recorded event when asked; notes when a command
// reaches it.
class FeedTransceiver : public gateway::Transceiver {
  public:
    std::string advertise(const gateway::Advert &, const gateway::HeardSink &) override {
        const std::lock_guard lock(mutex_);
        advertised_at_ = Clock::now();
        ++advertised_;
        changed_.notify_all();
        return {};
    }

    std::string listen(int timeout_ms, const gateway::HeardSink &heard) override {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [this] { return pending_ > 0 || interrupted_; });
        interrupted_ = false;
        const std::size_t batch = pending_;
        pending_ = 0;
        lock.unlock();
        const std::int64_t time = 0x00dcddb30f2f8000LL;
        for (std::size_t i = 0; i < batch; ++i) {
            hci::Event parsed;
            hci::parse_event(event_.data(), event_.size(), parsed,
                             [&](const hci::Report &report) { heard(report, time); });
        }
        return {};
    }

    void interrupt() override {
        const std::lock_guard lock(mutex_);
        interrupted_ = true;
        changed_.notify_all();
    }

    void feed(std::size_t n) {
        const std::lock_guard lock(mutex_);
        pending_ += n;
        changed_.notify_all();
    }

    // When the next command reached the radio.
    Clock::time_point wait_advertised(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return advertised_ >= count; });
        return advertised_at_;
    }

  private:
    const std::vector<std::uint8_t> event_ = recorded_event();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t pending_ = 0;
    bool interrupted_ = false;
    std::size_t advertised_ = 0;
    Clock::time_point advertised_at_;
};

// Counts what arrives on a topic filter.
class Counter {
  public:
    Counter(int port, const char *filter) {
        mosquitto_lib_init();
        mosq_ = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_message_callback_set(mosq_,
                                       [](mosquitto *, void *self, const mosquitto_message *) {
                                           auto *c = static_cast<Counter *>(self);
                                           const std::lock_guard lock(c->mutex_);
                                           ++c->count_;
                                           c->changed_.notify_all();
                                       });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto *, void *self, int, int, const int *) {
            auto *c = static_cast<Counter *>(self);
            const std::lock_guard lock(c->mutex_);
            c->subscribed_ = true;
            c->changed_.notify_all();
        });
        mosquitto_connect(mosq_, "127.0.0.1", port, 30);
        mosquitto_subscribe(mosq_, nullptr, filter, 0);
        mosquitto_loop_start(mosq_);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return subscribed_; });
    }
    ~Counter() {
        mosquitto_disconnect(mosq_);
        mosquitto_loop_stop(mosq_, false);
        mosquitto_destroy(mosq_);
    }
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= n; });
    }
    void publish(const std::string &topic, const std::string &payload) {
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, false);
    }

  private:
    mosquitto *mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
    bool subscribed_ = false;
};

// One broker and one running gateway for the whole run.
struct Setup {
    gateway_test::Broker broker;
    FeedTransceiver radio;
    std::unique_ptr<gateway::Bridge> bridge;
    std::thread thread;

    Setup() {
        gateway::BridgeOptions options;
        options.id = "bench";
        options.broker.brokers = {{*gateway::parse_broker_url(broker.url()).value, {}}};
        options.gateway.dedup_ms = 0;
        options.gateway.queue_limit = 256;
        options.gateway.key = test::kTestKey;
        options.gateway.key_known = true;
        bridge = std::make_unique<gateway::Bridge>(options, radio);
        if (!bridge->start().empty()) std::abort();
        thread = std::thread([this] { bridge->run(); });
        Counter status(broker.port(), "veltra/bench/status");
        status.wait_for(1);
    }
    ~Setup() {
        bridge->request_stop(0);
        thread.join();
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

void BM_ReportsToBroker(benchmark::State &state) {
    Setup &s = setup();
    Counter reports(s.broker.port(), "veltra/bench/report");
    // Below the outgoing depth at which the gateway drops reports to let
    // outcomes pass, so that every report fed is published.
    constexpr std::size_t kBatch = 50;
    std::size_t fed = 0;
    for (auto _ : state) {
        s.radio.feed(kBatch);
        fed += kBatch;
        if (!reports.wait_for(fed)) {
            state.SkipWithError("reports did not all arrive");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(fed));
}
BENCHMARK(BM_ReportsToBroker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommandToRadio(benchmark::State &state) {
    Setup &s = setup();
    Counter sender(s.broker.port(), "veltra/bench/sent");
    std::size_t sent = 0;
    static std::size_t advertised = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        sender.publish(
            "veltra/bench/send",
            R"({"command":"device_control","addr":"0x0123","data":"01","duration_ms":1})");
        const Clock::time_point reached = s.radio.wait_advertised(++advertised);
        state.SetIterationTime(std::chrono::duration<double>(reached - start).count());
        sender.wait_for(++sent);
    }
}
BENCHMARK(BM_CommandToRadio)->Unit(benchmark::kMicrosecond)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
