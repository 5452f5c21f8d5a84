// The gateway's connection where users run it: started before its broker,
// brokers that restart, localhost that is ::1 first, a broker list whose
// first is down, brokers that take TCP and say nothing, and two gateways
// with one id. Real mosquitto in a network of the test's own.
#include "gateway/reconnect_schedule.hpp"
#include "support/bridge_run.hpp"
#include "support/broker.hpp"
#include "support/mqtt_client.hpp"
#include "support/private_network.hpp"
#include "support/standin_transceiver.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace veltra;
using namespace veltra::gateway_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const auto *const kPrivateNetwork = testing::AddGlobalTestEnvironment(new PrivateNetwork);

const std::string kId = "gw1";
const std::string kSend = "veltra/gw1/send";
const std::string kSent = "veltra/gw1/sent";
const std::string kStatus = "veltra/gw1/status";
const std::string kCommand = R"({"command":"device_control","addr":1,"duration_ms":5})";

// A TCP listener on 127.0.0.1 that is no broker: it accepts and then either
// closes at once or holds the connection without a word.
class FakeBroker {
  public:
    explicit FakeBroker(bool silent) : silent_(silent) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0 ||
            listen(fd_, 16) != 0) {
            throw std::runtime_error("no listener");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                const std::lock_guard lock(mutex_);
                if (stopping_) {
                    close(client);
                    return;
                }
                accepted_.push_back(Clock::now());
                if (silent_) {
                    held_.push_back(client);
                } else {
                    close(client);
                }
            }
        });
    }
    ~FakeBroker() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        shutdown(fd_, SHUT_RDWR);
        // accept() may not return on shutdown everywhere: a last connection wakes it.
        const int poke = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        connect(poke, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        thread_.join();
        close(poke);
        close(fd_);
        for (const int fd : held_)
            close(fd);
    }
    FakeBroker(const FakeBroker &) = delete;
    FakeBroker &operator=(const FakeBroker &) = delete;

    std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    std::vector<Clock::time_point> accepted() {
        const std::lock_guard lock(mutex_);
        return accepted_;
    }

  private:
    bool silent_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<Clock::time_point> accepted_;
    std::vector<int> held_;
};

// Every command published now gets its sent outcome.
void expect_commands_work(MqttClient &watch, std::size_t before) {
    watch.publish(kSend, kCommand);
    EXPECT_EQ(watch.wait_for(kSent, before + 1).size(), before + 1);
}

// What a bridge says on standard error while it tries the listener, until
// the listener has taken `connections` or `rounds` waits of 100 ms pass.
std::string said_while_trying(FakeBroker &listener, const gateway::BridgeOptions &options,
                              std::size_t connections, int rounds) {
    StandInTransceiver radio;
    testing::internal::CaptureStderr();
    {
        BridgeRun run(options, radio);
        for (int i = 0; i < rounds && listener.accepted().size() < connections; ++i)
            std::this_thread::sleep_for(100ms);
    }
    return testing::internal::GetCapturedStderr();
}

TEST(ReconnectSchedule, DoublesFromOneSecondToTheMaximumWithJitter) {
    for (const std::uint64_t seed : {1U, 2U, 3U, 99U}) {
        SCOPED_TRACE(seed);
        gateway::ReconnectSchedule schedule(30, seed);
        const std::uint32_t steps[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
        std::set<std::int64_t> seen;
        for (const std::uint32_t step : steps) {
            const std::int64_t wait = schedule.next().count();
            EXPECT_GE(wait, step * 4 / 5);
            EXPECT_LE(wait, step);
            seen.insert(wait);
        }
        EXPECT_GT(seen.size(), 5U) << "the waits are drawn, not fixed";
        schedule.reset();
        EXPECT_LE(schedule.next().count(), 1000);
    }
}

TEST(GatewayConnection, StartedBeforeItsBrokerItComesOnlineWhenTheBrokerDoes) {
    Broker broker;
    broker.stop();
    StandInTransceiver radio;
    BridgeRun run(bridge_options(kId, broker.url()), radio);
    std::this_thread::sleep_for(1500ms);
    broker.start();
    MqttClient watch(broker.port(), {"veltra/gw1/#"});
    ASSERT_EQ(watch.wait_for(kStatus, 1, 5s).size(), 1U) << "the gateway never connected";
    expect_commands_work(watch, 0);
}

TEST(GatewayConnection, FiveBrokerRestartsInARow) {
    Broker broker;
    StandInTransceiver radio;
    BridgeRun run(bridge_options(kId, broker.url()), radio);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        MqttClient watch(broker.port(), {kSent, kStatus});
        ASSERT_EQ(watch.wait_for(kStatus, 1, 5s).size(), 1U);
        expect_commands_work(watch, 0);
        if (i % 2 == 0) {
            broker.kill();
        } else {
            broker.stop();
        }
        broker.start();
    }
    MqttClient watch(broker.port(), {kSent, kStatus});
    ASSERT_EQ(watch.wait_for(kStatus, 1, 5s).size(), 1U);
    expect_commands_work(watch, 0);
}

// localhost is ::1 first here and the broker listens on 127.0.0.1 only: the
// gateway must go on to the next address, as a blocking client does.
TEST(GatewayConnection, LocalhostOnADualStackMachine) {
    Broker broker;
    StandInTransceiver radio;
    MqttClient watch(broker.port(), {"veltra/gw1/#"});
    BridgeRun run(bridge_options(kId, "mqtt://localhost:" + std::to_string(broker.port())), radio);
    ASSERT_EQ(watch.wait_for(kStatus, 1, 5s).size(), 1U);
    expect_commands_work(watch, 0);
}

// A broker whose host takes no connection, as one that is switched off
// behind a router: connect() waits minutes for it. A stop must not: the
// gateway ends without a word about the attempt it gave up (BridgeRun fails
// the test, with every thread's stack, should the stop hang).
TEST(GatewayConnection, AStopWhileConnectingToAHostThatDoesNotAnswerEnds) {
    // An address behind a veth whose far end is a known MAC with no host:
    // the SYNs go out and nothing answers, not even with a refusal.
    if (std::system("ip link add quiet0 type veth peer name quiet1 2>/dev/null") != 0)
        GTEST_SKIP() << "no veth in this kernel";
    shell("ip addr add 10.99.0.2/24 dev quiet0 && ip link set quiet0 up && "
          "ip link set quiet1 up && ip neigh add 10.99.0.1 lladdr 02:00:00:00:00:01 dev quiet0");
    StandInTransceiver radio;
    testing::internal::CaptureStderr();
    BridgeRun run(bridge_options(kId, "mqtt://10.99.0.1:1883"), radio);
    // Long enough that its thread is in connect().
    std::this_thread::sleep_for(1500ms);
    const int status = run.finish();
    const std::string said = testing::internal::GetCapturedStderr();
    shell("ip link del quiet0");
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said.find("Interrupted"), std::string::npos) << said;
}

TEST(GatewayConnection, TwoBrokersTheFirstDown) {
    Broker second;
    StandInTransceiver radio;
    MqttClient watch(second.port(), {"veltra/gw1/#"});
    gateway::BridgeOptions options =
        bridge_options(kId, "mqtt://127.0.0.1:" + std::to_string(free_port()));
    options.broker.brokers.push_back({*gateway::parse_broker_url(second.url()).value, {}});
    BridgeRun run(options, radio);
    ASSERT_EQ(watch.wait_for(kStatus, 1, 5s).size(), 1U);
    expect_commands_work(watch, 0);
}

// Rounds of attempts against a listener that closes every connection: the
// waits between them double, with jitter, up to --reconnect-max.
TEST(GatewayConnection, ReconnectionFollowsTheSchedule) {
    FakeBroker closer(false);
    gateway::BridgeOptions options = bridge_options(kId, closer.url());
    options.broker.reconnect_max_s = 2;
    const std::string said = said_while_trying(closer, options, 4, 100);
    const auto times = closer.accepted();
    ASSERT_GE(times.size(), 4U) << said;
    const double steps[] = {1.0, 2.0, 2.0};
    std::string measured;
    for (std::size_t i = 0; i < 3; ++i) {
        const double gap = std::chrono::duration<double>(times[i + 1] - times[i]).count();
        if (i > 0) measured += ' ';
        measured += std::to_string(gap);
        EXPECT_GE(gap, steps[i] * 0.8 - 0.05) << i;
        // Generous: a loaded machine (or valgrind) is late, never early.
        EXPECT_LE(gap, steps[i] + 1.5) << i;
    }
    RecordProperty("gaps_s", measured);
    // Each round fails the same way: said once.
    const std::size_t first = said.find(closer.url());
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(closer.url(), first + 1), std::string::npos) << said;
}

TEST(GatewayConnection, ABrokerThatNeverAnswersIsNamedOnce) {
    FakeBroker silent(true);
    gateway::BridgeOptions options = bridge_options(kId, silent.url());
    options.broker.connack_timeout_ms = 400;
    const std::string said = said_while_trying(silent, options, 3, 60);
    EXPECT_GE(silent.accepted().size(), 3U) << said;
    const std::size_t first = said.find("no CONNACK within");
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("no CONNACK", first + 1), std::string::npos) << said;
}

class SameId : public testing::TestWithParam<int> {};

// Two gateways with one id would take the session from each other for
// ever: one of them ends with status 1, naming the clash.
TEST_P(SameId, ASecondGatewayWithTheSameIdEndsOneOfThem) {
    Broker broker;
    StandInTransceiver radio_a;
    StandInTransceiver radio_b;
    gateway::BridgeOptions options = bridge_options(kId, broker.url());
    options.broker.protocol = GetParam();
    testing::internal::CaptureStderr();
    BridgeRun a(options, radio_a);
    MqttClient watch(broker.port(), {kStatus});
    ASSERT_EQ(watch.wait_for(kStatus, 1, 5s).size(), 1U);
    BridgeRun b(options, radio_b);
    int ended = -1;
    for (int i = 0; i < 300 && ended < 0; ++i) {
        if (a.stopped()) ended = 0;
        if (b.stopped()) ended = 1;
        std::this_thread::sleep_for(100ms);
    }
    const int status = ended == 0 ? a.finish(false) : ended == 1 ? b.finish(false) : -1;
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_GE(ended, 0) << "neither gateway gave up: " << said;
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("give each"), std::string::npos) << said;
    EXPECT_NE(said.find("client id gw1"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Mqtt, SameId, testing::Values(4, 5),
                         [](const auto &row) { return row.param == 5 ? "v5" : "v311"; });

} // namespace
