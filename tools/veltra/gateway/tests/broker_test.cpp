// The gateway against a real mosquitto broker: commands in, outcomes and
// reports out, and the broker's faults. The radio is a stand-in that keeps
// what it is asked to advertise.
#include "decode.hpp"
#include "support/bridge_run.hpp"
#include "support/broker.hpp"
#include "support/mqtt_client.hpp"
#include "support/private_network.hpp"
#include "support/standin_transceiver.hpp"
#include "support/test_key.hpp"
#include "utf8.hpp"

#include <veltra/hxjson.h>
#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace {

using namespace veltra;
using namespace veltra::gateway_test;
using namespace std::chrono_literals;

const std::string kId = "gw1";
const std::string kSend = "veltra/gw1/send";
const std::string kSent = "veltra/gw1/sent";
const std::string kError = "veltra/gw1/error";
const std::string kStatus = "veltra/gw1/status";
const std::string kReport = "veltra/gw1/report";

// The report the library makes of a Linux packet heard on the air.
std::string report_of_packet(const tool::Bytes &packet) {
    std::string report;
    tool::for_each_manufacturer_data(
        packet.data() + 1, packet.size() - 1, [&](const std::uint8_t *data, std::size_t len) {
            report = tool::report_or_null(tool::decode_manufacturer(data, len, false));
        });
    return report;
}

const auto *const kPrivateNetwork = testing::AddGlobalTestEnvironment(new PrivateNetwork);

// The library as a gateway sets it up: a network key, scrambling on, which
// is also what its decoder expects of what it hears.
class LibraryKey : public testing::Environment {
  public:
    void SetUp() override { veltra_variable_init(veltra::test::kTestKey.data(), 1); }
};
const auto *const kLibraryKey = testing::AddGlobalTestEnvironment(new LibraryKey);

struct ReleaseAtExit {
    StandInTransceiver &radio;
    ~ReleaseAtExit() { radio.release(); }
};

bool valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = tool::next_code_point(text).length;
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

std::uint64_t unix_ms_now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::string command_with(const std::string &id, const std::string &extra = {}) {
    std::string text = R"({"command":"device_control","addr":1,"duration_ms":1,"id":")";
    text += id;
    text += '"';
    text += extra;
    text += '}';
    return text;
}

// o0, o1, ...: the ids of a run of commands.
std::string nth(std::size_t i) {
    std::string id = "o";
    id += std::to_string(i);
    return id;
}

std::multiset<std::string> ids_of(const std::vector<Message> &messages) {
    std::multiset<std::string> ids;
    for (const Message &m : messages)
        ids.insert(json_member(m.payload, "id"));
    return ids;
}

// The number before `what` in text, -1 when text does not say it.
long number_before(const std::string &text, const std::string &what) {
    const std::size_t at = text.find(what);
    if (at == std::string::npos || at == 0) return -1;
    const std::size_t from = text.rfind(' ', at - 1) + 1;
    return std::stol(text.substr(from, at - from));
}

class GatewayOnBroker : public testing::TestWithParam<int> {
  protected:
    gateway::BridgeOptions options() {
        gateway::BridgeOptions o = bridge_options(kId, broker.url());
        o.broker.protocol = GetParam();
        return o;
    }

    Broker broker;
    StandInTransceiver radio;
};

TEST_P(GatewayOnBroker, CommandGoesOnTheAirExactlyAndItsOutcomeIsPublished) {
    MqttClient watch(broker.port(), {"veltra/gw1/#"});
    BridgeRun run(options(), radio);
    ASSERT_EQ(watch.wait_for(kStatus, 1).size(), 1U);

    watch.publish(kSend, R"({"command":"device_control","addr":"0x0123","data":"01",)"
                         R"("duration_ms":20,"id":"lamp on"})");
    const auto sent = watch.wait_for(kSent, 1);
    ASSERT_EQ(sent.size(), 1U);
    const auto adverts = radio.sent();
    ASSERT_EQ(adverts.size(), 1U);
    const gateway::Advert &advert = adverts[0];

    EXPECT_EQ(json_member(sent[0].payload, "id"), "lamp on");
    EXPECT_EQ(json_member(sent[0].payload, "command"), "device_control");
    EXPECT_EQ(json_member(sent[0].payload, "mode"), "radio");
    EXPECT_EQ(advert.channel_map, 0x01) << "a radio frame goes out on channel 37 alone";
    EXPECT_EQ(advert.duration_ms, 20U);
    // A scrambled frame's bytes would give the network key away (its zero
    // padding is the key): the outcome names the frame by its sequence number.
    EXPECT_EQ(sent[0].payload.find(veltra::test::kTestKeyText), std::string::npos)
        << sent[0].payload;
    EXPECT_EQ(json_member(sent[0].payload, "frame"), "");
    EXPECT_EQ(json_member(sent[0].payload, "packet"), "");
    const long seq = json_number(sent[0].payload, "seq");
    ASSERT_GE(seq, 0) << sent[0].payload;
    // The packet on the air is the frame of that number, and decodes back to
    // the command asked for.
    const tool::Key key = bridge_options(kId, broker.url()).gateway.key;
    std::uint8_t payload[12] = {}, frame[16] = {}, packet[32] = {};
    const std::uint8_t data[1] = {0x01};
    package_device_control(0x23, data, 1, payload);
    package_ble_veltra_body_with_flag(5, 0x01, static_cast<std::uint8_t>(seq), key[3], payload, 12,
                                      frame, key.data(), 1);
    const int n = veltra_linux_drv_pkt(frame, 16, packet, VELTRA_PKT_RADIO);
    EXPECT_EQ(tool::Bytes(packet, packet + n), advert.linux_packet);
    EXPECT_EQ(report_of_packet(advert.linux_packet),
              R"({"type":5,"subType":2,"addr":291,"command":"01"})");
    EXPECT_TRUE(watch.on(kError).empty());
}

TEST_P(GatewayOnBroker, CommandsForAllGatewaysAreTakenToo) {
    MqttClient watch(broker.port(), {"veltra/gw1/#"});
    BridgeRun run(options(), radio);
    ASSERT_EQ(watch.wait_for(kStatus, 1).size(), 1U);
    watch.publish("veltra/all/send", R"({"command":"group_control","group_id":3,"dev_type":1,)"
                                     R"("data":"0102","duration_ms":10})");
    EXPECT_EQ(watch.wait_for(kSent, 1).size(), 1U);
}

TEST_P(GatewayOnBroker, StatusIsRetainedOnlineThenOffline) {
    {
        MqttClient watch(broker.port(), {kStatus});
        BridgeRun run(options(), radio);
        ASSERT_EQ(watch.wait_for(kStatus, 1).size(), 1U);
        MqttClient late(broker.port(), {kStatus});
        const auto status = late.wait_for(kStatus, 1);
        ASSERT_EQ(status.size(), 1U);
        EXPECT_EQ(status[0].payload, "online");
        EXPECT_TRUE(status[0].retained);
        EXPECT_EQ(run.finish(), 0);
    }
    MqttClient after(broker.port(), {kStatus});
    const auto status = after.wait_for(kStatus, 1);
    ASSERT_EQ(status.size(), 1U);
    EXPECT_EQ(status[0].payload, "offline");
    EXPECT_TRUE(status[0].retained);
}

// A retained command would go on the air at every start: refused instead,
// and the empty message that clears it passes without a word.
TEST_P(GatewayOnBroker, RetainedCommandsAreRefusedNeverSent) {
    MqttClient watch(broker.port(), {"veltra/gw1/#"});
    watch.publish(kSend, command_with("kept"), true);
    std::this_thread::sleep_for(100ms);
    BridgeRun run(options(), radio);
    const auto errors = watch.wait_for(kError, 1);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(json_member(errors[0].payload, "reason").find("retained"), std::string::npos)
        << errors[0].payload;
    EXPECT_NE(json_member(errors[0].payload, "message").find("kept"), std::string::npos)
        << errors[0].payload;
    watch.publish(kSend, "", true);
    watch.publish(kSend, command_with("live"));
    const auto sent = watch.wait_for(kSent, 1);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(json_member(sent[0].payload, "id"), "live");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(watch.on(kError).size(), 1U);
    EXPECT_EQ(radio.sent().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Mqtt, GatewayOnBroker, testing::Values(4, 5),
                         [](const auto &row) { return row.param == 5 ? "v5" : "v311"; });

TEST(GatewayFaults, EachBadMessageGivesOneErrorAndTheGatewayGoesOn) {
    Broker broker;
    StandInTransceiver radio;
    MqttClient watch(broker.port(), {"veltra/gw1/#"});
    BridgeRun run(bridge_options(kId, broker.url()), radio);
    ASSERT_EQ(watch.wait_for(kStatus, 1).size(), 1U);

    const std::vector<std::string> bad = {
        "not json at all",
        std::string("\0\xff\xfe", 3),
        R"({"command":"device_control","addr":1)",
        R"({"id":"a","command":"warp_drive"})",
        R"({"id":"b","command":"device_control","addr":"0x10000"})",
        R"({"id":"c","command":"device_control","addr":[1]})",
        R"({"id":"d","command":"device_control","addr":1,"data":{"x":1}})",
        R"({"id":"e","command":"device_control","addr":1,"duration_ms":"long"})",
        "{\"id\":\"f\",\"command\":\"device_control\",\"addr\":1,\"data\":\"" +
            std::string(200000, '0') + "\"}",
        std::string(100000, '['),
    };
    for (const std::string &message : bad)
        watch.publish(kSend, message);
    watch.publish(kSend, R"({"id":"good","command":"device_control","addr":1,"duration_ms":5})");

    const auto sent = watch.wait_for(kSent, 1);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(json_member(sent[0].payload, "id"), "good");
    const auto errors = watch.wait_for(kError, bad.size());
    ASSERT_EQ(errors.size(), bad.size());
    std::set<std::string> ids;
    for (const Message &e : errors) {
        EXPECT_NE(json_member(e.payload, "reason"), "") << e.payload;
        ids.insert(json_member(e.payload, "id"));
    }
    EXPECT_EQ(ids, (std::set<std::string>{"", "a", "b", "c", "d", "e"}));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(watch.on(kError).size(), bad.size()) << "one error per message, no more";
    EXPECT_EQ(radio.sent().size(), 1U);
}

TEST(GatewayFaults, AFloodOfCommandsMeetsTheQueueBound) {
    Broker broker;
    StandInTransceiver radio;
    MqttClient watch(broker.port(), {"veltra/gw1/#"});
    gateway::BridgeOptions options = bridge_options(kId, broker.url());
    options.gateway.queue_limit = 256;
    // The bound on waiting outcomes is another test's: here every command
    // is taken, however slowly (valgrind) the outcomes go out.
    options.broker.outcome_limit = 20000;
    BridgeRun run(options, radio);
    ASSERT_EQ(watch.wait_for(kStatus, 1).size(), 1U);

    // The radio is held on the first command, so the queue fills and stays full.
    radio.hold();
    // Released before the bridge is joined, however the test ends.
    const ReleaseAtExit release_at_exit{radio};
    constexpr std::size_t kCommands = 3000;
    for (std::size_t i = 0; i < kCommands; ++i) {
        watch.publish(kSend, R"({"command":"device_control","addr":1,"duration_ms":1,"id":")" +
                                 std::to_string(i) + "\"}");
    }
    // One command is with the radio, 256 wait; every other one is refused.
    const std::size_t refused = kCommands - 1 - 256;
    // Slow under valgrind, so the wait ends when refusals stop coming.
    const auto errors = watch.wait_while_arriving(kError, refused, 10s);
    ASSERT_EQ(errors.size(), refused);
    EXPECT_NE(json_member(errors.back().payload, "reason").find("queue is full"),
              std::string::npos);
    radio.release();
    const auto sent = watch.wait_while_arriving(kSent, 257, 10s);
    EXPECT_EQ(sent.size(), 257U);
    // The ones taken are the first to arrive, in order.
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(json_member(sent[i].payload, "id"), std::to_string(i));
    EXPECT_EQ(watch.on(kError).size(), refused);
}

TEST(GatewayFaults, BrokerKilledAndRestartedMidRun) {
    Broker broker;
    StandInTransceiver radio;
    BridgeRun run(bridge_options(kId, broker.url()), radio);
    {
        MqttClient sender(broker.port(), {"veltra/gw1/#"});
        ASSERT_EQ(sender.wait_for(kStatus, 1).size(), 1U);
        for (int i = 0; i < 5; ++i) {
            sender.publish(kSend, R"({"command":"device_control","addr":1,"duration_ms":150,)"
                                  R"("id":"q)" +
                                      std::to_string(i) + "\"}");
        }
        // Messages are taken in order: once this one's error is out, the five
        // commands before it wait in the gateway.
        sender.publish(kSend, "marker");
        ASSERT_EQ(sender.wait_for(kError, 1).size(), 1U);
        ASSERT_LT(radio.sent().size(), 5U);
        broker.kill();
    }
    // The queue goes on the air while the broker is away.
    EXPECT_EQ(radio.sent(5, 5s).size(), 5U);
    broker.start();
    MqttClient watch(broker.port(), {"veltra/gw1/#"});
    const auto status = watch.wait_for(kStatus, 1, 15s);
    ASSERT_EQ(status.size(), 1U);
    EXPECT_EQ(status[0].payload, "online");
    // Every outcome arrives once, the ones made while the broker was away included.
    const auto sent = watch.wait_for(kSent, 5, 10s);
    std::this_thread::sleep_for(300ms);
    std::multiset<std::string> ids;
    for (const Message &m : watch.on(kSent))
        ids.insert(json_member(m.payload, "id"));
    EXPECT_LE(ids.size(), 5U);
    for (const std::string &id : ids)
        EXPECT_EQ(ids.count(id), 1U) << id;
    EXPECT_EQ(radio.sent().size(), 5U) << "nothing advertised twice";
    // And it takes new commands.
    watch.publish(kSend, R"({"command":"device_control","addr":2,"duration_ms":5,"id":"after"})");
    std::vector<Message> later;
    for (int i = 0; i < 50 && later.empty(); ++i) {
        for (const Message &m : watch.wait_for(kSent, ids.size() + 1, 100ms)) {
            if (json_member(m.payload, "id") == "after") later.push_back(m);
        }
    }
    EXPECT_EQ(later.size(), 1U);
}

TEST(GatewayFaults, ReportsArriveOnTheReportAndDeviceTopics) {
    Broker broker;
    StandInTransceiver radio;
    MqttClient watch(broker.port(), {"veltra/gw1/#"});
    BridgeRun run(bridge_options(kId, broker.url()), radio);
    ASSERT_EQ(watch.wait_for(kStatus, 1).size(), 1U);

    // A device's packet, as another sender would put it on the air.
    std::uint8_t frame[22] = {};
    const std::uint8_t data[] = {0x01};
    const int len = veltra_device_control(0x0123, data, 1, frame, sizeof frame, 0);
    ASSERT_EQ(len, 16);
    std::uint8_t packet[32] = {};
    const int n = veltra_linux_drv_pkt(frame, 16, packet, VELTRA_PKT_RADIO);
    const tool::Bytes ad(packet + 1, packet + n);
    radio.hear({0x42, 0x00, 0x01, 0x01, 0xAA, 0x00}, ad);
    // Not a protocol packet: nothing is reported.
    radio.hear({1, 2, 3, 4, 5, 6}, {0x02, 0x01, 0x06});

    const auto reports = watch.wait_for(kReport, 1);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(json_member(reports[0].payload, "addr"), "00:AA:01:01:00:42");
    // Under the network key: keyless, the frame's bytes as heard would show it.
    EXPECT_EQ(json_member(reports[0].payload, "data"), "");
    package_ble_decode_body(frame, 16, veltra::test::kTestKey.data());
    frame[2] = 0;
    frame[3] = hx_ble_veltra_checksum(frame, 16);
    EXPECT_EQ(json_member(reports[0].payload, "frame"), tool::to_hex(frame, 16));
    EXPECT_NE(
        reports[0].payload.find(R"("report":{"type":5,"subType":2,"addr":291,"command":"01"})"),
        std::string::npos)
        << reports[0].payload;
    ASSERT_EQ(watch.wait_for("veltra/gw1/device/00:AA:01:01:00:42", 1).size(), 1U);
    MqttClient late(broker.port(), {"veltra/gw1/device/+"});
    const auto device = late.wait_for("veltra/gw1/device/00:AA:01:01:00:42", 1);
    ASSERT_EQ(device.size(), 1U);
    EXPECT_TRUE(device[0].retained);
    EXPECT_EQ(device[0].payload, reports[0].payload);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(watch.on(kReport).size(), 1U);
}

TEST(GatewayFaults, TlsWithTheTestCa) {
    Broker broker(BrokerSetup::with_tls());
    StandInTransceiver radio;
    MqttClient watch(broker.port(), {"veltra/gw1/#"});
    gateway::BridgeOptions options = bridge_options(kId, broker.tls_url());
    options.broker.ca_file = broker.ca_file();
    BridgeRun run(options, radio);
    ASSERT_EQ(watch.wait_for(kStatus, 1).size(), 1U);
    watch.publish(kSend, R"({"command":"device_control","addr":1,"duration_ms":5})");
    EXPECT_EQ(watch.wait_for(kSent, 1).size(), 1U);
}

TEST(GatewayFaults, ACertificateFromAnotherCaIsNotTrusted) {
    Broker broker(BrokerSetup::with_tls());
    Broker other(BrokerSetup::with_tls());
    StandInTransceiver radio;
    MqttClient watch(broker.port(), {"veltra/gw1/#"});
    gateway::BridgeOptions options = bridge_options(kId, broker.tls_url());
    options.broker.ca_file = other.ca_file();
    BridgeRun run(options, radio);
    EXPECT_TRUE(watch.wait_for(kStatus, 1, 1500ms).empty());
}

// contrib/'s access control: a gateway publishes under its own id only.
TEST(GatewayFaults, TheAclExampleKeepsEachGatewayUnderItsOwnId) {
    BrokerSetup setup = BrokerSetup::with_user("gw1", "pw1");
    setup.other_user = "home-automation";
    setup.other_password = "pw2";
    setup.acl_file = VELTRA_SOURCE_DIR "/contrib/mosquitto-acl.conf";
    Broker broker(setup);
    StandInTransceiver radio;
    MqttClient home(broker.port(), {"veltra/#"}, "home-automation", "pw2");
    gateway::BridgeOptions options =
        bridge_options(kId, "mqtt://gw1@127.0.0.1:" + std::to_string(broker.port()));
    options.broker.brokers[0].password = "pw1";
    BridgeRun run(options, radio);
    ASSERT_EQ(home.wait_for(kStatus, 1).size(), 1U);
    home.publish(kSend, R"({"command":"device_control","addr":1,"duration_ms":5})");
    EXPECT_EQ(home.wait_for(kSent, 1).size(), 1U);

    // The same user trying another gateway's topics gets nowhere.
    MqttClient impostor(broker.port(), {"veltra/gw1/send"}, "gw1", "pw1");
    impostor.publish("veltra/gw2/status", "online");
    impostor.publish("veltra/gw2/send", R"({"command":"discover_device"})");
    // Its own report topic it may use; the line is one a scan could print.
    impostor.publish("veltra/gw1/report",
                     R"({"time":"2026-01-01T00:00:00.000000Z","addr":"00:AA:01:00:00:42",)"
                     R"("addr_type":"public","rssi":null,"data":"f0ff","report":null})");
    EXPECT_EQ(home.wait_for("veltra/gw1/report", 1).size(), 1U);
    EXPECT_TRUE(home.on("veltra/gw2/status").empty());
    EXPECT_TRUE(home.on("veltra/gw2/send").empty());
}

// A refusal is a broker's failure like any other: said once, retried, and
// the gateway connects once the broker takes it.
TEST(GatewayFaults, RefusedCredentialsAreRetriedAndSaidOnce) {
    Broker broker(BrokerSetup::with_user("gw", "right"));
    StandInTransceiver radio;
    MqttClient watch(broker.port(), {kStatus}, "gw", "right");
    for (const char *password : {"wrong", ""}) {
        SCOPED_TRACE(password);
        gateway::BridgeOptions options =
            bridge_options(kId, "mqtt://gw@127.0.0.1:" + std::to_string(broker.port()));
        options.broker.brokers[0].password = password;
        testing::internal::CaptureStderr();
        BridgeRun run(options, radio);
        // Three rounds at least: the schedule's waits are at most 1 s here.
        EXPECT_TRUE(watch.wait_for(kStatus, 1, 2200ms).empty());
        EXPECT_EQ(run.finish(), 0) << "no command was taken, so none lacks its outcome";
        const std::string said = testing::internal::GetCapturedStderr();
        const std::size_t first = said.find("refused the connection: Connection Refused: not");
        ASSERT_NE(first, std::string::npos) << said;
        EXPECT_EQ(said.find("refused", first + 1), std::string::npos) << said;
    }
    gateway::BridgeOptions options =
        bridge_options(kId, "mqtt://gw@127.0.0.1:" + std::to_string(broker.port()));
    options.broker.brokers[0].password = "right";
    BridgeRun run(options, radio);
    EXPECT_EQ(watch.wait_for(kStatus, 1).size(), 1U);
    EXPECT_EQ(run.finish(), 0);
}

// A gateway online on a broker of its own, with a client watching all it
// publishes.
class OnlineGateway : public testing::Test {
  protected:
    void SetUp() override {
        run = std::make_unique<BridgeRun>(bridge_options(kId, broker.url()), radio);
        ASSERT_EQ(watch.wait_for(kStatus, 1).size(), 1U);
    }

    Broker broker;
    StandInTransceiver radio;
    MqttClient watch{broker.port(), {"veltra/gw1/#"}};
    std::unique_ptr<BridgeRun> run; // stopped first, before the radio goes
};

// With a broker that keeps sessions, commands published while the gateway
// is cut off wait for it: each gets exactly one outcome once it is back.
TEST(GatewayData, AnOutageWithAPersistentBrokerLosesNoCommand) {
    Broker broker(BrokerSetup::with_persistence());
    StandInTransceiver radio;
    BridgeRun run(bridge_options(kId, broker.url()), radio);
    {
        MqttClient first(broker.port(), {kStatus});
        ASSERT_EQ(first.wait_for(kStatus, 1).size(), 1U);
    }
    broker.stop();
    broker.start();
    constexpr std::size_t kCommands = 100;
    MqttClient watch(broker.port(), {kSent, kError});
    for (std::size_t i = 0; i < kCommands; ++i)
        watch.publish(kSend, command_with(nth(i)));
    const auto sent = watch.wait_for(kSent, kCommands, 20s);
    std::this_thread::sleep_for(500ms);
    const std::multiset<std::string> ids = ids_of(watch.on(kSent));
    std::size_t doubled = 0;
    std::size_t lost = 0;
    for (std::size_t i = 0; i < kCommands; ++i) {
        const std::size_t n = ids.count(nth(i));
        lost += n == 0 ? 1 : 0;
        doubled += n > 1 ? 1 : 0;
    }
    RecordProperty("published", std::to_string(kCommands));
    RecordProperty("outcomes", std::to_string(ids.size() + watch.on(kError).size()));
    RecordProperty("lost", std::to_string(lost));
    RecordProperty("doubled", std::to_string(doubled));
    EXPECT_EQ(lost, 0U);
    EXPECT_EQ(doubled, 0U);
    EXPECT_TRUE(watch.on(kError).empty());
    EXPECT_EQ(radio.sent().size(), kCommands);
}

// expires_ms is a deadline for the air: a command past it is refused,
// whether it arrives late or waits too long in the queue.
TEST_F(OnlineGateway, ExpiredCommandsAreRefusedNeverSentLate) {
    radio.hold();
    const ReleaseAtExit release_at_exit{radio};
    const std::uint64_t now = unix_ms_now();
    watch.publish(kSend, command_with("first"));
    ASSERT_EQ(radio.sent().size(), 0U);
    watch.publish(kSend, command_with("past", ",\"expires_ms\":" + std::to_string(now - 1000)));
    watch.publish(kSend, command_with("waits", ",\"expires_ms\":" + std::to_string(now + 1000)));
    watch.publish(kSend, command_with("later", ",\"expires_ms\":" + std::to_string(now + 3600000)));
    ASSERT_EQ(watch.wait_for(kError, 1).size(), 1U);
    while (unix_ms_now() < now + 1200)
        std::this_thread::sleep_for(50ms);
    radio.release();
    const auto sent = watch.wait_for(kSent, 2);
    const auto errors = watch.wait_for(kError, 2);
    EXPECT_EQ(ids_of(sent), (std::multiset<std::string>{"first", "later"}));
    ASSERT_EQ(errors.size(), 2U);
    EXPECT_EQ(json_member(errors[0].payload, "id"), "past");
    EXPECT_NE(json_member(errors[0].payload, "reason").find("before it arrived"),
              std::string::npos);
    EXPECT_EQ(json_member(errors[1].payload, "id"), "waits");
    EXPECT_NE(json_member(errors[1].payload, "reason").find("before its turn"), std::string::npos);
    EXPECT_EQ(radio.sent().size(), 2U);
}

// The MQTT 5 expiry a sender sets counts as expires_ms does.
TEST(GatewayData, AnMqtt5MessageExpiryRefusesACommandLeftTooLong) {
    Broker broker;
    StandInTransceiver radio;
    MqttClient watch(broker.port(), {"veltra/gw1/#"}, {}, {}, 5);
    gateway::BridgeOptions options = bridge_options(kId, broker.url());
    options.broker.protocol = 5;
    BridgeRun run(options, radio);
    ASSERT_EQ(watch.wait_for(kStatus, 1).size(), 1U);
    radio.hold();
    const ReleaseAtExit release_at_exit{radio};
    watch.publish(kSend, command_with("first"));
    watch.publish_expiring(kSend, command_with("brief"), 1);
    watch.publish(kSend, "marker");
    ASSERT_EQ(watch.wait_for(kError, 1).size(), 1U) << "the three have arrived";
    std::this_thread::sleep_for(1500ms);
    radio.release();
    const auto errors = watch.wait_for(kError, 2);
    ASSERT_EQ(errors.size(), 2U);
    EXPECT_EQ(json_member(errors[1].payload, "id"), "brief");
    EXPECT_NE(json_member(errors[1].payload, "reason").find("expired"), std::string::npos)
        << errors[1].payload;
    EXPECT_EQ(ids_of(watch.wait_for(kSent, 1)), (std::multiset<std::string>{"first"}));
}

// A listen-only gateway decodes with its own key from the start.
TEST(GatewayData, ReportsDecodeBeforeAnyCommand) {
    Broker broker;
    StandInTransceiver radio;
    std::uint8_t frame[22] = {};
    const std::uint8_t data[] = {0x01};
    ASSERT_EQ(veltra_device_control(0x0123, data, 1, frame, sizeof frame, 0), 16);
    std::uint8_t packet[32] = {};
    const int n = veltra_linux_drv_pkt(frame, 16, packet, VELTRA_PKT_RADIO);
    // The library left with another key, as at the start of a process.
    const std::uint8_t other[4] = {9, 9, 9, 9};
    veltra_variable_init(other, 1);
    MqttClient watch(broker.port(), {"veltra/gw1/#"});
    BridgeRun run(bridge_options(kId, broker.url()), radio);
    ASSERT_EQ(watch.wait_for(kStatus, 1).size(), 1U);
    radio.hear({0x42, 0x00, 0x01, 0x01, 0xAA, 0x00}, tool::Bytes(packet + 1, packet + n));
    const auto reports = watch.wait_for(kReport, 1);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_NE(reports[0].payload.find(R"("report":{"type":5,"subType":2,"addr":291)"),
              std::string::npos)
        << reports[0].payload;
    EXPECT_TRUE(watch.on(kSent).empty());
}

// The broker gone at the end: what could not be published is counted and
// named, and the status says so.
TEST_F(OnlineGateway, StopWhileTheBrokerIsAwayCountsWhatCouldNotBePublished) {
    radio.hold();
    const ReleaseAtExit release_at_exit{radio};
    for (const char *id : {"a", "b", "c"})
        watch.publish(kSend, command_with(id));
    // The third one's arrival shows in the queue only; a bad message after
    // it, refused at once, shows all three were taken.
    watch.publish(kSend, "marker");
    ASSERT_EQ(watch.wait_for(kError, 1).size(), 1U);
    broker.kill();
    radio.release();
    ASSERT_EQ(radio.sent(3, 5s).size(), 3U);
    testing::internal::CaptureStderr();
    const int status = run->finish();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    // Three sent outcomes, and the marker's error when its acknowledgement
    // was still on the way at the kill.
    const long count = number_before(said, " outcomes could not be published");
    EXPECT_TRUE(count == 3 || count == 4) << said;
}

// Whatever bytes a sender puts in what is echoed, outcomes stay UTF-8 JSON.
TEST_F(OnlineGateway, OutcomesAreValidUtf8WhateverIsEchoed) {
    watch.publish(kSend, command_with("bad \xff\xc3( id"));
    watch.publish(kSend, "{\"id\":\"x\",\"command\":\"device_\xe2\x82\"}");
    watch.publish(kSend, "\xc0\xaf not json \x01");
    const auto sent = watch.wait_for(kSent, 1);
    const auto errors = watch.wait_for(kError, 2);
    ASSERT_EQ(sent.size(), 1U);
    ASSERT_EQ(errors.size(), 2U);
    for (const Message &m : {sent[0], errors[0], errors[1]}) {
        EXPECT_TRUE(valid_utf8(m.payload)) << m.payload;
        const char *end = nullptr;
        HXJSON *tree = HXJSON_ParseWithOpts(m.payload.c_str(), &end, 1);
        EXPECT_NE(tree, nullptr) << m.payload;
        HXJSON_Delete(tree);
    }
    EXPECT_EQ(json_member(sent[0].payload, "id"), "bad \xEF\xBF\xBD\xEF\xBF\xBD( id");
    EXPECT_NE(errors[1].payload.find("\"message\":\"\xEF\xBF\xBD"), std::string::npos)
        << errors[1].payload;
}

// One bound on what waits: once it is full, commands are not taken (and
// said so); every command is either taken, with exactly one outcome, or
// counted as not taken.
TEST(GatewayData, CommandsAreNotTakenWhileTheOutcomeBoundIsFull) {
    Broker broker;
    StandInTransceiver radio;
    MqttClient watch(broker.port(), {"veltra/gw1/#"});
    gateway::BridgeOptions options = bridge_options(kId, broker.url());
    options.broker.outcome_limit = 1;
    options.gateway.queue_limit = 1;
    testing::internal::CaptureStderr();
    auto run = std::make_unique<BridgeRun>(options, radio);
    ASSERT_EQ(watch.wait_for(kStatus, 1).size(), 1U);
    constexpr std::size_t kCommands = 2000;
    for (std::size_t i = 0; i < kCommands; ++i)
        watch.publish(kSend, command_with(nth(i)));
    // Until the outcomes stop coming (a second without one): every command
    // has been taken or not.
    std::size_t outcomes = 0;
    for (int i = 0, still = 0; i < 120 && still < 4; ++i) {
        std::this_thread::sleep_for(250ms);
        const std::size_t now = watch.on(kSent).size() + watch.on(kError).size();
        still = now > 0 && now == outcomes ? still + 1 : 0;
        outcomes = now;
    }
    EXPECT_EQ(run->finish(), 0);
    run.reset();
    const std::string said = testing::internal::GetCapturedStderr();
    const long not_taken = number_before(said, " commands were not taken");
    EXPECT_NE(said.find("outcomes wait for the broker: commands are not taken"), std::string::npos)
        << said;
    ASSERT_GT(not_taken, 0) << said;
    std::this_thread::sleep_for(200ms);
    outcomes = watch.on(kSent).size() + watch.on(kError).size();
    EXPECT_EQ(outcomes + static_cast<std::size_t>(not_taken), kCommands) << said;
    const std::multiset<std::string> ids = ids_of(watch.on(kSent));
    std::multiset<std::string> all = ids_of(watch.on(kError));
    all.insert(ids.begin(), ids.end());
    for (const std::string &id : all)
        EXPECT_EQ(all.count(id), 1U) << id;
}

} // namespace
