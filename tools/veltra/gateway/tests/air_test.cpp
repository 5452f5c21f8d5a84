// `veltra gateway` as a process, end to end: a real broker, btvirt's
// emulated air, and a test device on a second controller that hears the
// commands and answers with a state report.
#include "support/air.hpp"
#include "support/air_brokers.hpp"
#include "support/broker.hpp"
#include "support/mqtt_client.hpp"
#include "support/test_key.hpp"

#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace {

using namespace veltra::gateway_test;
using namespace veltra::radio_test;

using veltra::test::kTestKey;
const milliseconds kPatience = patience_at_least(milliseconds(8000));
const std::string kStatus = "veltra/air/status";
const std::string kSend = "veltra/air/send";
const std::string kSent = "veltra/air/sent";
// The test device's answer: a state report of device 0x134.
const std::string kAnswer = R"("report":{"type":3,"subType":10,"addr":308)";

[[maybe_unused]] const bool kEnvironments = register_air_and_brokers();

class GatewayOnAir : public AirTest {
  protected:
    std::vector<std::string> gateway_args(const Broker &broker) const {
        return gateway_command(hci(1), broker.url(), "air", {"--legacy"});
    }
};

TEST_F(GatewayOnAir, CommandReachesTheDeviceExactlyAndItsAnswerIsPublished) {
    TestDevice device(hci(0), veltra::hci::CommandSet::legacy, kTestKey.data(),
                      state_report_ad(kTestKey.data()));
    ASSERT_EQ(device.problem(), "");
    Broker broker;
    MqttClient watch(broker.port(), {"veltra/air/#"});
    ToolProcess gateway(gateway_args(broker));
    ASSERT_EQ(watch.wait_for(kStatus, 1, kPatience).size(), 1U) << gateway.err();

    watch.publish(kSend, R"({"command":"device_control","addr":"0x0134","data":"01",)"
                         R"("duration_ms":300,"id":"on"})");
    const auto sent = watch.wait_for(kSent, 1, kPatience);
    ASSERT_EQ(sent.size(), 1U) << gateway.err();
    EXPECT_EQ(json_member(sent[0].payload, "id"), "on");
    const auto heard = device.heard(1, kPatience);
    ASSERT_GE(heard.size(), 1U);
    // What the device heard is the frame of the sequence number the gateway
    // published (its bytes would show the key), byte for byte.
    EXPECT_EQ(json_member(sent[0].payload, "packet"), "");
    const long seq = json_number(sent[0].payload, "seq");
    ASSERT_GE(seq, 0) << sent[0].payload;
    std::uint8_t payload[12] = {}, frame[16] = {}, packet[32] = {};
    const std::uint8_t data[1] = {0x01};
    package_device_control(0x34, data, 1, payload);
    package_ble_veltra_body_with_flag(5, 0x01, static_cast<std::uint8_t>(seq), kTestKey[3], payload,
                                      12, frame, kTestKey.data(), 1);
    const int n = veltra_linux_drv_pkt(frame, 16, packet, VELTRA_PKT_RADIO);
    EXPECT_EQ(hex(heard[0].ad), hex(Bytes(packet + 1, packet + n)));
    EXPECT_NE(heard[0].report.find(R"("addr":308,"command":"01")"), std::string::npos)
        << heard[0].report;

    // The answer comes back on the report topics.
    bool reported = false;
    for (int i = 0; i < 80 && !reported; ++i) {
        for (const Message &m : watch.wait_for("veltra/air/report", 1, milliseconds(100))) {
            reported = reported || m.payload.find(kAnswer) != std::string::npos;
        }
    }
    EXPECT_TRUE(reported) << gateway.err();
    EXPECT_TRUE(device.answered());
    MqttClient late(broker.port(), {"veltra/air/device/+"});
    const auto device_topic = late.wait_for("veltra/air/device/" + device.address(), 1, kPatience);
    ASSERT_EQ(device_topic.size(), 1U);
    EXPECT_TRUE(device_topic[0].retained);
}

TEST_F(GatewayOnAir, SigtermFinishesTheAdvertisementPublishesOfflineAndExitsZero) {
    TestDevice device(hci(0), veltra::hci::CommandSet::legacy, kTestKey.data());
    ASSERT_EQ(device.problem(), "");
    Broker broker;
    MqttClient watch(broker.port(), {"veltra/air/#"});
    ToolProcess gateway(gateway_args(broker));
    ASSERT_EQ(watch.wait_for(kStatus, 1, kPatience).size(), 1U) << gateway.err();

    watch.publish(kSend, R"({"command":"device_control","addr":1,"duration_ms":1500,"id":"long"})");
    watch.publish(kSend, R"({"command":"device_control","addr":2,"duration_ms":100,"id":"next"})");
    ASSERT_GE(device.heard(1, kPatience).size(), 1U);
    gateway.signal(SIGTERM);
    EXPECT_EQ(gateway.wait(kPatience), 0) << gateway.err();

    // The advertisement on the air had its time and its outcome; the one
    // still waiting was refused, not dropped silently.
    const auto sent = watch.wait_for(kSent, 1, kPatience);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(json_member(sent[0].payload, "id"), "long");
    const auto errors = watch.wait_for("veltra/air/error", 1, kPatience);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(json_member(errors[0].payload, "id"), "next");
    const auto status = watch.wait_for(kStatus, 2, kPatience);
    ASSERT_EQ(status.size(), 2U);
    EXPECT_EQ(status[1].payload, "offline");
}

class StopDuringAFlood : public GatewayOnAir, public testing::WithParamInterface<int> {};

// systemd's signals in the middle of a flood: the gateway stops taking,
// and every command it took has exactly one outcome at the broker. The
// broker delivers in order, so the commands taken are the first ones.
TEST_P(StopDuringAFlood, EveryCommandTakenHasExactlyOneOutcome) {
    Broker broker;
    MqttClient watch(broker.port(), {"veltra/air/#"});
    ToolProcess gateway(gateway_args(broker));
    ASSERT_EQ(watch.wait_for(kStatus, 1, kPatience).size(), 1U) << gateway.err();
    constexpr std::size_t kCommands = 5000;
    for (std::size_t i = 0; i < kCommands; ++i) {
        watch.publish(kSend, R"({"command":"device_control","addr":2,"duration_ms":1,"id":")" +
                                 std::to_string(i) + "\"}");
    }
    const auto outcomes = [&] {
        return watch.on(kSent).size() + watch.on("veltra/air/error").size();
    };
    for (int i = 0; i < 100 && outcomes() < 50; ++i)
        std::this_thread::sleep_for(milliseconds(50));
    ASSERT_GE(outcomes(), 50U) << gateway.err();
    gateway.signal(GetParam());
    EXPECT_EQ(gateway.wait(kPatience), 0) << gateway.err();
    ASSERT_EQ(watch.wait_for(kStatus, 2, kPatience).size(), 2U);
    EXPECT_EQ(watch.on(kStatus)[1].payload, "offline");
    std::this_thread::sleep_for(milliseconds(300));

    std::vector<int> count(kCommands, 0);
    for (const char *topic : {kSent.c_str(), "veltra/air/error"}) {
        for (const Message &m : watch.on(topic))
            ++count.at(std::stoul(json_member(m.payload, "id")));
    }
    std::size_t taken = 0;
    while (taken < kCommands && count[taken] == 1)
        ++taken;
    std::size_t after = 0;
    for (std::size_t i = taken; i < kCommands; ++i)
        after += static_cast<std::size_t>(count[i]);
    RecordProperty("taken", std::to_string(taken));
    RecordProperty("outcomes", std::to_string(outcomes()));
    EXPECT_EQ(after, 0U) << "outcomes after the first command without one, or one twice; taken "
                         << taken;
    EXPECT_EQ(outcomes(), taken);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopDuringAFlood, testing::Values(SIGTERM, SIGHUP),
                         [](const auto &row) {
                             return row.param == SIGTERM ? "sigterm" : "sighup";
                         });

// g++ defines __SANITIZE_ADDRESS__; clang only answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VELTRA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRA_ADDRESS_SANITIZER 1
#endif
#endif

// A line of /proc/PID/status in KiB, such as VmHWM (the peak resident set).
long status_kib(int pid, const std::string &name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

TEST_F(GatewayOnAir, AFloodOfCommandsAtOnceMeetsTheQueueBoundInFlatMemory) {
    Broker broker;
    MqttClient watch(broker.port(), {"veltra/air/#"});
    ToolProcess gateway(gateway_args(broker));
    ASSERT_EQ(watch.wait_for(kStatus, 1, kPatience).size(), 1U) << gateway.err();
    // One command first, so that the baseline has been through every path.
    watch.publish(kSend, R"({"command":"device_control","addr":1,"duration_ms":1})");
    ASSERT_EQ(watch.wait_for(kSent, 1, kPatience).size(), 1U) << gateway.err();
    const long baseline = status_kib(gateway.pid(), "VmHWM");

    // Fewer than the outcomes that may wait (4096), so that however slowly
    // they go out (qemu-user) every command is taken and answered.
    constexpr std::size_t kCommands = 4000;
    for (std::size_t i = 0; i < kCommands; ++i) {
        watch.publish(kSend, R"({"command":"device_control","addr":2,"duration_ms":1,"id":")" +
                                 std::to_string(i) + "\"}");
    }
    // Under qemu-user the outcomes come slowly: wait while they keep coming.
    std::size_t outcomes = 0;
    for (auto stalled_since = std::chrono::steady_clock::now();
         outcomes < kCommands + 1 &&
         std::chrono::steady_clock::now() - stalled_since < std::chrono::seconds(15);) {
        const std::size_t now = watch.wait_for(kSent, kCommands + 1, milliseconds(100)).size() +
                                watch.on("veltra/air/error").size();
        if (now > outcomes) stalled_since = std::chrono::steady_clock::now();
        outcomes = now;
    }
    ASSERT_EQ(outcomes, kCommands + 1) << "one outcome per command";
    const auto errors = watch.on("veltra/air/error");
    ASSERT_FALSE(errors.empty()) << "a queue of 256 cannot take 4,000 at once";
    for (const Message &e : errors)
        ASSERT_NE(json_member(e.payload, "reason").find("queue is full"), std::string::npos);
    const long peak = status_kib(gateway.pid(), "VmHWM");
    RecordProperty("baseline_kib", std::to_string(baseline));
    RecordProperty("peak_kib", std::to_string(peak));
    RecordProperty("refused", std::to_string(errors.size()));
#ifndef VELTRA_ADDRESS_SANITIZER
    // (AddressSanitizer keeps freed memory in quarantine, so only a plain
    // build shows what the gateway holds.)
    EXPECT_LT(peak - baseline, 4 * 1024) << "peak " << peak << " KiB, baseline " << baseline;
#endif
    gateway.signal(SIGTERM);
    EXPECT_EQ(gateway.wait(kPatience), 0) << gateway.err();
}

TEST_F(GatewayOnAir, AGatewayThatDiesLeavesItsLastWill) {
    Broker broker;
    MqttClient watch(broker.port(), {kStatus});
    ToolProcess gateway(gateway_args(broker));
    ASSERT_EQ(watch.wait_for(kStatus, 1, kPatience).size(), 1U) << gateway.err();
    gateway.signal(SIGKILL);
    gateway.wait(kPatience);
    const auto status = watch.wait_for(kStatus, 2, kPatience);
    ASSERT_EQ(status.size(), 2U);
    EXPECT_EQ(status[1].payload, "offline");
}

TEST_F(GatewayOnAir, RefusedCredentialsAreSaidOnceAndRetriedUntilStopped) {
    Broker broker(BrokerSetup::with_user("gw", "right"));
    const std::string password_file = broker.dir() + "/gateway-password";
    std::ofstream(password_file) << "wrong\n";
    ToolProcess gateway(gateway_command(hci(1),
                                        "mqtt://gw@127.0.0.1:" + std::to_string(broker.port()),
                                        "air", {"--legacy", "--password-file", password_file}));
    const std::string refused = "refused the connection";
    for (int i = 0; i < 80 && gateway.err().find(refused) == std::string::npos; ++i)
        std::this_thread::sleep_for(milliseconds(100));
    // A few rounds more, which must not say it again.
    std::this_thread::sleep_for(milliseconds(2500));
    gateway.signal(SIGHUP);
    EXPECT_EQ(gateway.wait(kPatience), 0) << gateway.err();
    const std::string said = gateway.err();
    const std::size_t first = said.find(refused);
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(refused, first + 1), std::string::npos) << said;
    EXPECT_EQ(said.find("wrong"), std::string::npos) << "the password is never shown";
}

} // namespace
