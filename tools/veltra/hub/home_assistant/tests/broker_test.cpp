// The Home Assistant layer against a real mosquitto: the discovery it
// publishes passes the checker, Home Assistant's commands reach the node
// send topics as the profile's command messages, reports come back as the
// state the discovery reads, and the configs follow the profiles.
#include "mqtt_peer.hpp"
#include "support/broker.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace veltra::home_assistant;
using namespace veltra::home_assistant_test;
using veltra::gateway_test::Broker;

const std::string kExample = std::string(VELTRA_SOURCE_DIR) + "/contrib/profiles/example-home.json";
// The example's entities: two lights, a switch, a radar and four panel
// keys; and the hub's own.
constexpr std::size_t kConfigs = 9;

HomeAssistantOptions options(const std::string &file = kExample) {
    auto profiles = load_profiles(file);
    if (!profiles) throw std::runtime_error(profiles.error);
    HomeAssistantOptions o;
    o.topics.site = "home";
    o.profiles = std::move(*profiles.value);
    return o;
}

// Runs the discovery checker on what the recorder heard; its output when it fails.
std::string checker_problems(Recorder &recorder, const Broker &broker) {
    const std::string capture = broker.dir() + "/capture.jsonl";
    const std::string report = broker.dir() + "/checker.txt";
    recorder.write(capture);
    const std::string command = std::string(VELTRA_PYTHON) + " " + VELTRA_CHECKER + " --secret " +
                                veltra::test::kTestKeyText + " " + capture + " > " + report +
                                " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return status == 0 ? std::string() : text;
}

std::vector<std::string> payloads(const std::vector<Published> &heard) {
    std::vector<std::string> out;
    for (const Published &h : heard)
        out.push_back(h.payload);
    return out;
}

TEST(HomeAssistantOnABroker, DiscoveryPassesTheCheckerAndTheNodesAnswerTheDashboard) {
    Broker broker;
    Recorder seen(broker.port());
    LayerRun layer(broker.port(), options());
    ASSERT_EQ(seen.wait_under("homeassistant/", kConfigs).size(), kConfigs)
        << "the first announcement";

    // A gateway of the site comes online: the configs name it for availability.
    seen.publish("veltra/home/gw/attic/status", "online", true);
    const auto again = seen.wait_under("homeassistant/", 2 * kConfigs);
    ASSERT_EQ(again.size(), 2 * kConfigs);
    EXPECT_NE(
        again.back().payload.find(R"("availability":[{"topic":"veltra/home/gw/attic/status"}])"),
        std::string::npos)
        << again.back().payload;

    // Home Assistant's JSON-schema light command becomes the profile's bytes.
    seen.publish("veltra/home/node/308/ha/set", R"({"state":"ON","brightness":128})");
    EXPECT_EQ(
        payloads(seen.wait_for("veltra/home/node/308/send", 2)),
        (std::vector<std::string>{R"({"command":"device_control","data":"01","addr":308})",
                                  R"({"command":"device_control","data":"0232","addr":308})"}));
    // The node's report becomes the state, retained, in the form the light reads.
    const std::string kitchen =
        R"({"addr":308,"gateways":[{"id":"attic","rssi":-50}],"reports":{)"
        R"("4":{"type":3,"subType":4,"addr":308,"roomId":2,"version":"1.2.3.4.5"},)"
        R"("10":{"type":3,"subType":10,"addr":308,"onoff":1,"out_bri":50,"timers":[]}}})";
    seen.publish("veltra/home/node/308/state", kitchen, true);
    const auto state = seen.wait_for("veltra/home/node/308/ha/state", 1);
    ASSERT_EQ(state.size(), 1U);
    EXPECT_EQ(state[0].payload, R"({"state":"ON","color_mode":"brightness","brightness":128})");
    // The same report again changes nothing, so nothing is published.
    seen.publish("veltra/home/node/308/state", kitchen);

    // A query follows the colour strip's commands; its state report is read.
    seen.publish("veltra/home/node/309/ha/set", R"({"state":"ON","color":{"r":255,"g":0,"b":64}})");
    EXPECT_EQ(
        payloads(seen.wait_for("veltra/home/node/309/send", 2)),
        (std::vector<std::string>{R"({"command":"device_control","data":"01","addr":309})",
                                  R"({"command":"device_control","data":"04ff0040","addr":309})"}));
    // The query names its devices itself, so it goes to the site.
    EXPECT_EQ(payloads(seen.wait_for("veltra/home/send", 1)),
              (std::vector<std::string>{
                  R"({"command":"query_all_device_status_v2","query_code":1,"addrs":[309]})"}));
    seen.publish(
        "veltra/home/node/309/state",
        R"({"addr":309,"reports":{"0":{"type":3,"subType":0,"addr":309,"command":"0180c0ff0040"}}})");
    EXPECT_EQ(payloads(seen.wait_for("veltra/home/node/309/ha/state", 1)),
              (std::vector<std::string>{R"({"state":"ON","color_mode":"rgb","brightness":128,)"
                                        R"("color_temp":316,"color":{"r":255,"g":0,"b":64}})"}));

    // Each press of a panel's key is a trigger, the same key twice too; the
    // radar's report is its occupancy.
    const std::string key_2 =
        R"({"addr":400,"report":{"type":3,"subType":0,"addr":400,"command":"02"}})";
    seen.publish("veltra/home/node/400/heard", key_2);
    seen.publish("veltra/home/node/400/heard", key_2);
    seen.publish(
        "veltra/home/node/500/state",
        R"({"addr":500,"reports":{"0":{"type":3,"subType":0,"addr":500,"command":"01"}}})");
    EXPECT_EQ(payloads(seen.wait_for("veltra/home/node/400/ha/action", 2)),
              (std::vector<std::string>{"key_2", "key_2"}));
    EXPECT_EQ(payloads(seen.wait_for("veltra/home/node/500/ha/state", 1)),
              std::vector<std::string>{R"({"occupancy":"ON"})"});

    // Refused: a node of no profile, a payload Home Assistant never sends.
    seen.publish("veltra/home/node/77/ha/set", R"({"state":"ON"})");
    seen.publish("veltra/home/node/310/ha/set", R"({"state":"TOGGLE"})");
    const auto errors = seen.wait_for("veltra/home/ha/error", 2);
    ASSERT_EQ(errors.size(), 2U);
    EXPECT_NE(errors[0].payload.find("node 77 is in no profile"), std::string::npos);
    EXPECT_NE(errors[1].payload.find(R"(state must be \"ON\" or \"OFF\")"), std::string::npos);

    // Home Assistant restarts: every config comes again.
    seen.publish("homeassistant/status", "online");
    EXPECT_EQ(seen.wait_under("homeassistant/", 3 * kConfigs + 1).size(), 3 * kConfigs + 1);

    EXPECT_EQ(checker_problems(seen, broker), "");
    EXPECT_EQ(
        seen.wait_for("veltra/home/node/308/ha/state", 2, std::chrono::milliseconds(200)).size(),
        1U)
        << "a report that changes nothing publishes nothing";

    // Home Assistant starting later finds every config and state retained.
    Recorder late(broker.port());
    EXPECT_EQ(late.wait_under("homeassistant/", kConfigs).size(), kConfigs);
    for (const char *node : {"308", "309", "500"}) {
        const auto retained =
            late.wait_for(std::string("veltra/home/node/") + node + "/ha/state", 1);
        ASSERT_EQ(retained.size(), 1U) << node;
        EXPECT_TRUE(retained[0].retained) << node;
    }
    for (const Published &h : late.wait_under("homeassistant/", kConfigs))
        EXPECT_TRUE(h.retained) << h.topic;
}

TEST(HomeAssistantOnABroker, ANodeTakenOutOfTheProfilesLosesItsConfig) {
    Broker broker;
    const std::string porch = "homeassistant/switch/veltra_home/310_switch/config";
    {
        Recorder seen(broker.port());
        LayerRun layer(broker.port(), options());
        ASSERT_EQ(seen.wait_for(porch, 1).size(), 1U);
    }
    // The same site without the porch socket.
    const std::string file = broker.dir() + "/without-porch.json";
    {
        std::ifstream in(kExample);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t at = text.find(R"("addr": 310)");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 11, R"("addr": 311)");
        std::ofstream(file) << text;
    }
    Recorder seen(broker.port());
    LayerRun layer(broker.port(), options(file));
    const auto cleared = seen.wait_for(porch, 2);
    ASSERT_EQ(cleared.size(), 2U) << "the retained config, then its removal";
    EXPECT_EQ(cleared[1].payload, "");
    // Home Assistant starting now finds no config for it, and one for the new address.
    Recorder late(broker.port());
    EXPECT_TRUE(late.wait_for(porch, 1, std::chrono::milliseconds(300)).empty());
    EXPECT_EQ(late.wait_for("homeassistant/switch/veltra_home/311_switch/config", 1).size(), 1U);
    EXPECT_EQ(checker_problems(seen, broker), "");
}

TEST(HomeAssistantOnABroker, AHubStandingBySpeaksOnlyOnceItLeads) {
    Broker broker;
    const std::string stale = "homeassistant/switch/veltra_home/999_switch/config";
    Recorder seen(broker.port());
    seen.publish(stale, R"({"unique_id":"veltra_home_999_switch"})", true);
    seen.publish("veltra/home/node/310/state",
                 R"({"addr":310,"reports":{"0":{"type":3,"subType":0,"addr":310,"command":"01"}}})",
                 true);
    ASSERT_EQ(seen.wait_for("veltra/home/node/310/state", 1).size(), 1U);
    LayerRun standby(broker.port(), options(), LayerRun::Start::standing_by);
    seen.publish("veltra/home/node/310/ha/set", R"({"state":"OFF"})");
    // Nothing but what the test said itself, while another hub leads.
    EXPECT_EQ(seen.wait_under("homeassistant/", 2, std::chrono::milliseconds(300)).size(), 1U);
    EXPECT_TRUE(seen.on_topic("veltra/home/node/310/send").empty());
    EXPECT_TRUE(seen.on_topic("veltra/home/node/310/ha/state").empty());

    standby.layer().set_active(true);
    const auto cleared = seen.wait_for(stale, 2);
    ASSERT_EQ(cleared.size(), 2U);
    EXPECT_EQ(cleared[1].payload, "");
    EXPECT_EQ(payloads(seen.wait_for("veltra/home/node/310/ha/state", 1)),
              std::vector<std::string>{R"({"state":"ON"})"})
        << "what it kept up with while standing by";
    EXPECT_EQ(seen.wait_under("homeassistant/", kConfigs + 2).size(), kConfigs + 2);
    seen.publish("veltra/home/node/310/ha/set", R"({"state":"OFF"})");
    EXPECT_EQ(payloads(seen.wait_for("veltra/home/node/310/send", 1)),
              std::vector<std::string>{R"({"command":"device_control","data":"00","addr":310})"});
}

TEST(HomeAssistantOnABroker, CommandsWaitForTheHubToKnowItLeadsAndOnlyThen) {
    Broker broker;
    Recorder seen(broker.port());
    // A retained command would come again at every start: it is never taken.
    seen.publish("veltra/home/node/308/ha/set", R"({"state":"ON"})", true);
    ASSERT_EQ(seen.wait_for("veltra/home/node/308/ha/set", 1).size(), 1U);
    LayerRun starting(broker.port(), options(), LayerRun::Start::awaiting_role);
    seen.publish("veltra/home/node/310/ha/set", R"({"state":"ON"})");
    EXPECT_TRUE(
        seen.wait_for("veltra/home/node/310/send", 1, std::chrono::milliseconds(300)).empty());
    starting.layer().set_active(true);
    EXPECT_EQ(payloads(seen.wait_for("veltra/home/node/310/send", 1)),
              std::vector<std::string>{R"({"command":"device_control","data":"01","addr":310})"});
    LayerRun late(broker.port(), options());
    const auto refused = seen.wait_for("veltra/home/ha/error", 1);
    ASSERT_EQ(refused.size(), 1U);
    EXPECT_NE(refused[0].payload.find("retained commands are refused"), std::string::npos);
    EXPECT_TRUE(seen.on_topic("veltra/home/node/308/send").empty());
}

} // namespace
