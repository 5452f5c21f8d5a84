// `veltra hub` with its gateways as processes, end to end: real mosquitto
// brokers, two emulated airs (three gateways and a test device on the
// first, two gateways and a second device on the other), one hub.
#include "support/air.hpp"
#include "support/air_brokers.hpp"
#include "support/broker.hpp"
#include "support/key_recovery.hpp"
#include "support/mqtt_client.hpp"
#include "support/test_key.hpp"

#include <veltra/hxjson.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace veltra::gateway_test;
using namespace veltra::radio_test;

using veltra::test::kTestKey;
using veltra::test::kTestKeyText;
// Generous for the slow runs (valgrind, the boards under qemu-user); a
// wait ends as soon as what it waits for comes.
const milliseconds kPatience = patience_at_least(milliseconds(15000));
// The test device's answer is a state report of node 308.
const std::string kNode = "veltra/s1/node/308/";
const std::string kSent = "veltra/s1/sent";

[[maybe_unused]] testing::Environment *const kPrivateTmp =
    testing::AddGlobalTestEnvironment(new PrivateTmp);

// The names in a JSON array member of a message, such as its gateways.
std::set<std::string> names_in(const std::string &json, const char *member) {
    std::set<std::string> names;
    HXJSON *root = HXJSON_Parse(json.c_str());
    const HXJSON *list = root == nullptr ? nullptr : HXJSON_GetObjectItem(root, member);
    for (const HXJSON *item = list == nullptr ? nullptr : list->child; item != nullptr;
         item = item->next) {
        if ((item->type & 0xFF) == HXJSON_String) names.insert(item->valuestring);
        if (const HXJSON *id = HXJSON_GetObjectItem(item, "id"); id != nullptr) {
            names.insert(id->valuestring);
        }
    }
    HXJSON_Delete(root);
    return names;
}

std::set<std::string> distinct_ads(const std::vector<Heard> &heard) {
    std::set<std::string> ads;
    for (const Heard &h : heard)
        ads.insert(hex(h.ad));
    return ads;
}

// btvirt's servers, moved aside so that a second btvirt can make its own:
// each is an air of its own.
std::string move_air_aside(const std::string &name) {
    const std::string path = "/tmp/" + name + "-le";
    if (std::rename("/tmp/bt-server-le", path.c_str()) != 0) {
        throw std::runtime_error("cannot move btvirt's server to " + path);
    }
    return "unix:" + path;
}

class HubOnAirs : public AirTest {
  protected:
    void SetUp() override {
        AirTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Two airs side by side are two emulators, each with its servers.
        if (air_kind() != AirKind::emulator) GTEST_SKIP() << "two airs need the emulator";
        first_air_ = move_air_aside("air1");
        second_ = std::make_unique<Btvirt>();
        second_air_ = move_air_aside("air2");
    }

    std::unique_ptr<ToolProcess> gateway(const std::string &url, const std::string &site,
                                         const std::string &id, const std::string &air,
                                         std::vector<std::string> more = {}) {
        more.insert(more.begin(), {"--legacy", "--site", site});
        return std::make_unique<ToolProcess>(gateway_command(air, url, id, more));
    }

    // With a gather time that the slow runs cannot outlast.
    std::unique_ptr<ToolProcess> hub(const std::string &url, const std::string &id) {
        return std::make_unique<ToolProcess>(hub_command(url, "s1", id, {"--gather", "1000"}));
    }

    // The five gateways of site s1: a1 to a3 on the first air, b1 and b2
    // on the second; url_b for the second air's (another broker, bridged).
    void start_site(const std::string &url, const std::string &url_b) {
        for (const char *id : {"a1", "a2", "a3"})
            gateways_[id] = gateway(url, "s1", id, first_air_);
        for (const char *id : {"b1", "b2"})
            gateways_[id] = gateway(url_b, "s1", id, second_air_);
    }

    std::string errors() const {
        std::string text;
        for (const auto &[id, process] : gateways_)
            text += id + ": " + process->err() + "\n";
        return text;
    }

    // Waits until the site's health, as the hub publishes it, counts n
    // gateways online.
    void expect_online(MqttClient &watch, std::size_t n, const ToolProcess &hub) {
        const std::string wanted = "\"gateways_online\":" + std::to_string(n) + ",";
        for (int i = 0; i < 80; ++i) {
            const auto health = watch.on("veltra/s1/health");
            if (!health.empty() && health.back().payload.find(wanted) != std::string::npos) return;
            std::this_thread::sleep_for(milliseconds(100));
        }
        const auto health = watch.on("veltra/s1/health");
        FAIL() << "health: " << (health.empty() ? "none" : health.back().payload)
               << "\nhub: " << hub.err() << errors();
    }

    // Publishes a command on topic and returns its one outcome on the
    // site's sent topic (failing when it went to the error topic instead).
    Message command(MqttClient &watch, const std::string &topic, const std::string &id,
                    const std::string &body, const std::string &site = "s1") {
        const std::string sent_topic = "veltra/" + site + "/sent";
        const std::size_t before = watch.on(sent_topic).size();
        watch.publish(topic, "{\"id\":\"" + id + "\"," + body + "}");
        const auto sent = watch.wait_for(sent_topic, before + 1, kPatience);
        const auto errors = watch.on("veltra/" + site + "/error");
        EXPECT_EQ(sent.size(), before + 1)
            << "errors: " << errors.size() << " " << (errors.empty() ? "" : errors.back().payload);
        if (sent.size() <= before) return {};
        EXPECT_EQ(json_member(sent.back().payload, "id"), id);
        return sent.back();
    }

    void first_commands(MqttClient &watch, int watch_port, TestDevice &device,
                        TestDevice &far_device, const ToolProcess &site_hub);

    std::string first_air_;
    std::string second_air_;
    std::unique_ptr<Btvirt> second_;
    std::map<std::string, std::unique_ptr<ToolProcess>> gateways_;
};

const std::string kControl = R"("command":"device_control","data":"01","duration_ms":300)";

// The first commands to node 308 of site s1, with the test device on the
// first air and a silent one on the second: one packet however many
// gateways advertise it, one state for the answer, then the route.
void HubOnAirs::first_commands(MqttClient &watch, int watch_port, TestDevice &device,
                               TestDevice &far_device, const ToolProcess &site_hub) {
    // A node not heard yet: every gateway of the site advertises the one
    // frame. (A 22-byte frame behind a marker: there to read in what the
    // device hears.)
    const Message first =
        command(watch, kNode + "send", "first", kControl + R"(,"long_payload":1)");
    EXPECT_EQ(names_in(first.payload, "gateways"),
              (std::set<std::string>{"a1", "a2", "a3", "b1", "b2"}))
        << first.payload;
    EXPECT_EQ(first.payload.find("\"packet\""), std::string::npos) << first.payload;
    const std::set<std::string> ads = distinct_ads(device.heard(1, kPatience));
    ASSERT_EQ(ads.size(), 1U) << "five gateways, one frame: one sequence number";
    EXPECT_EQ(distinct_ads(far_device.heard(1, kPatience)), ads);
    // Flags, the manufacturer structure's head and the marker, then the frame.
    const Bytes ad = unhex(*ads.begin());
    ASSERT_EQ(ad.size(), 9U + 22U);
    EXPECT_EQ(std::to_string(sequence_of(Bytes(ad.begin() + 9, ad.end()), kTestKey.data())),
              first.payload.substr(first.payload.find("\"seq\":") + 6,
                                   first.payload.find(',', first.payload.find("\"seq\":")) -
                                       first.payload.find("\"seq\":") - 6))
        << first.payload;

    // Its answer, heard by the three gateways of its air, is one state.
    const auto state = watch.wait_for(kNode + "state", 1, kPatience);
    ASSERT_EQ(state.size(), 1U) << "answered: " << device.answered() << "\n"
                                << site_hub.err() << errors();
    EXPECT_EQ(names_in(state[0].payload, "gateways"), (std::set<std::string>{"a1", "a2", "a3"}))
        << state[0].payload;
    EXPECT_NE(state[0].payload.find(R"("addr":308,)"), std::string::npos) << state[0].payload;
    // Each gateway published it keyless, and all three alike: one frame to
    // merge on, one merged report.
    std::set<std::string> frames;
    std::set<std::string> publishers;
    for (const char *id : {"a1", "a2", "a3"}) {
        for (const Message &m : watch.on(std::string("veltra/s1/gw/") + id + "/report")) {
            if (m.payload.find(R"("report":{"type":3,)") == std::string::npos) continue;
            EXPECT_EQ(m.payload.find(R"("data":)"), std::string::npos) << id << ": " << m.payload;
            frames.insert(json_member(m.payload, "frame"));
            publishers.insert(id);
        }
    }
    EXPECT_EQ(publishers, (std::set<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(frames.size(), 1U) << (frames.empty() ? "" : *frames.begin());
    // The device keeps advertising it: the same report, no new state.
    EXPECT_EQ(watch.wait_for(kNode + "state", 2, milliseconds(1500)).size(), 1U);
    EXPECT_EQ(watch.on(kNode + "heard").size(), 1U);
    MqttClient late(watch_port, {kNode + "state"});
    const auto retained = late.wait_for(kNode + "state", 1, kPatience);
    ASSERT_EQ(retained.size(), 1U);
    EXPECT_TRUE(retained[0].retained);

    // Now the node is known: the gateways that heard it send, and only they.
    const Message second = command(watch, kNode + "send", "second", kControl);
    EXPECT_EQ(names_in(second.payload, "gateways"), (std::set<std::string>{"a1", "a2", "a3"}))
        << second.payload;
    EXPECT_EQ(distinct_ads(device.heard(2, kPatience)).size(), 2U);
    EXPECT_EQ(distinct_ads(far_device.heard(1, milliseconds(0))).size(), 1U)
        << "the far air heard the second command";

    // Nothing the hub and the gateways say gives the key away.
    std::vector<std::string> topics{"veltra/s1/sent",        "veltra/s1/error", "veltra/s1/health",
                                    "veltra/s1/gw/all/send", kNode + "state",   kNode + "heard"};
    for (const char *id : {"a1", "a2", "a3", "b1", "b2"}) {
        for (const char *leaf : {"send", "sent", "error", "status", "report"})
            topics.push_back(std::string("veltra/s1/gw/") + id + "/" + leaf);
    }
    std::size_t seen = 0;
    std::vector<std::string> texts;
    for (const std::string &topic : topics) {
        for (const Message &m : watch.on(topic)) {
            ++seen;
            EXPECT_EQ(m.payload.find(kTestKeyText), std::string::npos)
                << topic << ": " << m.payload;
            for (std::string &text : string_members(m.payload))
                texts.push_back(std::move(text));
        }
    }
    EXPECT_GT(seen, 10U);
    EXPECT_EQ(recovered_keys(texts).count(kTestKey), 0U);
}

TEST_F(HubOnAirs, EachCommandIsOnePacketEachReportOneStateAndRoutesFollowTheNode) {
    TestDevice device(first_air_, veltra::hci::CommandSet::legacy, kTestKey.data(),
                      state_report_ad(kTestKey.data()));
    TestDevice far_device(second_air_, veltra::hci::CommandSet::legacy, kTestKey.data());
    ASSERT_EQ(device.problem() + far_device.problem(), "");
    Broker broker;
    MqttClient watch(broker.port(), {"veltra/#"});
    start_site(broker.url(), broker.url());
    const auto site_hub = hub(broker.url(), "h1");
    expect_online(watch, 5, *site_hub);
    ASSERT_FALSE(HasFatalFailure());
    first_commands(watch, broker.port(), device, far_device, *site_hub);
    ASSERT_FALSE(HasFatalFailure());

    // A gateway stops: the others carry the commands.
    gateways_["a1"]->signal(SIGTERM);
    EXPECT_EQ(gateways_["a1"]->wait(kPatience), 0);
    expect_online(watch, 4, *site_hub);
    const Message third = command(watch, kNode + "send", "third", kControl);
    EXPECT_EQ(names_in(third.payload, "gateways"), (std::set<std::string>{"a2", "a3"}))
        << third.payload;
    EXPECT_EQ(distinct_ads(device.heard(3, kPatience)).size(), 3U);
}

TEST_F(HubOnAirs, AcrossAHubBrokerAndTwoBridgedEdgesTheSiteWorksTheSame) {
    TestDevice device(first_air_, veltra::hci::CommandSet::legacy, kTestKey.data(),
                      state_report_ad(kTestKey.data()));
    TestDevice far_device(second_air_, veltra::hci::CommandSet::legacy, kTestKey.data());
    ASSERT_EQ(device.problem() + far_device.problem(), "");
    // Each building's gateways on an edge broker, the hub on the central
    // one; the edges bridge every veltra topic both ways.
    Broker central;
    const auto edge_setup = [&central](const std::string &name) {
        BrokerSetup setup;
        // Each bridge needs a client id of its own at the centre.
        setup.extra = "connection central\nremote_clientid " + name +
                      "\naddress 127.0.0.1:" + std::to_string(central.port()) +
                      "\ntopic veltra/# both 1\ntry_private true\nrestart_timeout 1\n"
                      "bridge_protocol_version mqttv311\n";
        return setup;
    };
    Broker edge_a(edge_setup("edge-a"));
    Broker edge_b(edge_setup("edge-b"));
    MqttClient watch(central.port(), {"veltra/#"});
    // Both bridges up: a message from each edge reaches the centre.
    MqttClient probe_a(edge_a.port(), {"veltra/probe/none"});
    MqttClient probe_b(edge_b.port(), {"veltra/probe/none"});
    for (int i = 0;
         i < 50 && (watch.on("veltra/probe/a").empty() || watch.on("veltra/probe/b").empty());
         ++i) {
        probe_a.publish("veltra/probe/a", "a");
        probe_b.publish("veltra/probe/b", "b");
        std::this_thread::sleep_for(milliseconds(100));
    }
    ASSERT_FALSE(watch.on("veltra/probe/a").empty() || watch.on("veltra/probe/b").empty())
        << edge_a.log();
    start_site(edge_a.url(), edge_b.url());
    const auto site_hub = hub(central.url(), "h1");
    expect_online(watch, 5, *site_hub);
    ASSERT_FALSE(HasFatalFailure());
    first_commands(watch, central.port(), device, far_device, *site_hub);
}

// Outside CI: scripts/test-rabbitmq-cluster starts a RabbitMQ cluster of two
// nodes and names their MQTT ports. The gateways are on one node, the hub
// and the users on the other: retained messages do not cross RabbitMQ's
// nodes, so the hub starts first and learns its gateways as they come.
TEST_F(HubOnAirs, AcrossTwoNodesOfACluster) {
    const char *ports = std::getenv("VELTRA_HUB_CLUSTER_PORTS");
    if (ports == nullptr) GTEST_SKIP() << "needs scripts/test-rabbitmq-cluster";
    int node_a = 0;
    int node_b = 0;
    ASSERT_EQ(std::sscanf(ports, "%d %d", &node_a, &node_b), 2) << ports;
    TestDevice device(first_air_, veltra::hci::CommandSet::legacy, kTestKey.data(),
                      state_report_ad(kTestKey.data()));
    TestDevice far_device(second_air_, veltra::hci::CommandSet::legacy, kTestKey.data());
    ASSERT_EQ(device.problem() + far_device.problem(), "");
    const std::string url_a = "mqtt://127.0.0.1:" + std::to_string(node_a);
    const std::string url_b = "mqtt://127.0.0.1:" + std::to_string(node_b);
    MqttClient watch(node_b, {"veltra/#"});
    const auto site_hub = hub(url_b, "h1");
    ASSERT_TRUE(site_hub->wait_for_err("h1 leads site s1", kPatience)) << site_hub->err();
    start_site(url_a, url_a);
    expect_online(watch, 5, *site_hub);
    ASSERT_FALSE(HasFatalFailure());
    first_commands(watch, node_b, device, far_device, *site_hub);
}

TEST_F(HubOnAirs, AHubKilledAndRestartedRebuildsItsStateFromTheRetainedOnes) {
    TestDevice device(first_air_, veltra::hci::CommandSet::legacy, kTestKey.data(),
                      state_report_ad(kTestKey.data()));
    TestDevice far_device(second_air_, veltra::hci::CommandSet::legacy, kTestKey.data());
    ASSERT_EQ(device.problem() + far_device.problem(), "");
    Broker broker;
    MqttClient watch(broker.port(), {"veltra/#"});
    start_site(broker.url(), broker.url());
    auto site_hub = hub(broker.url(), "h1");
    expect_online(watch, 5, *site_hub);
    ASSERT_FALSE(HasFatalFailure());
    command(watch, kNode + "send", "before", kControl);
    ASSERT_EQ(watch.wait_for(kNode + "state", 1, kPatience).size(), 1U) << site_hub->err();

    site_hub->signal(SIGKILL);
    site_hub->wait(kPatience);
    site_hub = hub(broker.url(), "h1");
    ASSERT_TRUE(site_hub->wait_for_err("h1 leads site s1", kPatience)) << site_hub->err();
    // The node's gateways come back from its retained state: the command
    // goes to them, and the report it still advertises is no new state.
    const Message after = command(watch, kNode + "send", "after", kControl);
    EXPECT_EQ(names_in(after.payload, "gateways"), (std::set<std::string>{"a1", "a2", "a3"}))
        << after.payload;
    EXPECT_EQ(watch.wait_for(kNode + "state", 2, milliseconds(1500)).size(), 1U)
        << watch.on(kNode + "state").back().payload;
}

TEST_F(HubOnAirs, OfTwoHubsForOneSiteOneLeadsAndTheOtherTakesOverWhenItDies) {
    TestDevice device(first_air_, veltra::hci::CommandSet::legacy, kTestKey.data());
    ASSERT_EQ(device.problem(), "");
    Broker broker;
    MqttClient watch(broker.port(), {"veltra/#"});
    for (const char *id : {"a1", "a2"})
        gateways_[id] = gateway(broker.url(), "s1", id, first_air_);
    auto first = hub(broker.url(), "h1");
    ASSERT_TRUE(first->wait_for_err("h1 leads site s1", kPatience)) << first->err();
    auto second = hub(broker.url(), "h2");
    ASSERT_TRUE(second->wait_for_err("h1 leads site s1; h2 stands by", kPatience)) << second->err();
    expect_online(watch, 2, *first);
    ASSERT_FALSE(HasFatalFailure());

    // One outcome and one packet, though both hubs took the command.
    command(watch, kNode + "send", "one", kControl);
    EXPECT_EQ(watch.wait_for(kSent, 2, milliseconds(1500)).size(), 1U);
    EXPECT_EQ(distinct_ads(device.heard(1, kPatience)).size(), 1U);

    first->signal(SIGKILL);
    first->wait(kPatience);
    ASSERT_TRUE(second->wait_for_err("h2 leads site s1", kPatience)) << second->err();
    command(watch, kNode + "send", "two", kControl);
    EXPECT_EQ(distinct_ads(device.heard(2, kPatience)).size(), 2U);
}

TEST_F(HubOnAirs, ASitesCommandsStayInTheSiteAndAOneGatewaySiteRunsItsHubInProcess) {
    TestDevice device(first_air_, veltra::hci::CommandSet::legacy, kTestKey.data());
    TestDevice other(second_air_, veltra::hci::CommandSet::legacy, kTestKey.data(),
                     state_report_ad(kTestKey.data()));
    ASSERT_EQ(device.problem() + other.problem(), "");
    Broker broker;
    MqttClient watch(broker.port(), {"veltra/#"});
    for (const char *id : {"a1", "a2"})
        gateways_[id] = gateway(broker.url(), "s1", id, first_air_);
    // Site s2: one gateway that is its own hub, on the second air.
    gateways_["c1"] = gateway(broker.url(), "s2", "c1", second_air_, {"--hub"});
    const auto site_hub = hub(broker.url(), "h1");
    expect_online(watch, 2, *site_hub);
    ASSERT_TRUE(gateways_["c1"]->wait_for_err("c1 leads site s2", kPatience)) << errors();

    const std::string group = R"("command":"group_control","group_id":1,"dev_type":1,)"
                              R"("data":"01","duration_ms":300)";
    const Message s1 = command(watch, "veltra/s1/send", "s1-group", group);
    EXPECT_EQ(names_in(s1.payload, "gateways"), (std::set<std::string>{"a1", "a2"})) << s1.payload;
    EXPECT_EQ(distinct_ads(device.heard(1, kPatience)).size(), 1U);
    const Message s2 = command(watch, "veltra/s2/send", "s2-group", group, "s2");
    EXPECT_EQ(names_in(s2.payload, "gateways"), std::set<std::string>{"c1"}) << s2.payload;
    EXPECT_TRUE(watch.on("veltra/s2/gw/c1/sent").size() == 1U)
        << "c1 advertised s1's command or missed its own";
    EXPECT_EQ(distinct_ads(other.heard(1, kPatience)).size(), 1U);
    EXPECT_EQ(watch.on("veltra/s1/gw/a1/sent").size(), 1U) << "a1 advertised s2's command";

    // The one-gateway site merges and keeps its state as a hub of its own does.
    const auto state = watch.wait_for("veltra/s2/node/308/state", 1, kPatience);
    ASSERT_EQ(state.size(), 1U) << errors();
    EXPECT_EQ(names_in(state[0].payload, "gateways"), std::set<std::string>{"c1"});
    EXPECT_TRUE(watch.on("veltra/s1/node/308/state").empty());
}

} // namespace
