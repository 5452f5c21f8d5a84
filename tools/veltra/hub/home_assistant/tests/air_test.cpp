// Home Assistant end to end: a real broker, btvirt's emulated air, a test
// device, a gateway of the site and its hub with the profiles, the hub as
// a process of its own or inside the gateway. A JSON-schema light command
// published as Home Assistant publishes it reaches the device as the
// profile's bytes, and the device's answer comes back as the state the
// light's discovery reads.
#include "mqtt_peer.hpp"
#include "support/air.hpp"
#include "support/air_brokers.hpp"
#include "support/broker.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace veltra::radio_test;
using veltra::gateway_test::Broker;
using veltra::home_assistant_test::Published;
using veltra::home_assistant_test::Recorder;

using veltra::test::kTestKey;
using veltra::test::kTestKeyText;
const milliseconds kPatience = patience_at_least(milliseconds(10000));
const std::string kConfig = "homeassistant/light/veltra_home/308_light/config";

// The test device is node 308 and answers with a light timer report (on,
// brightness 100 of 100).
const char *const kProfile = R"({"nodes": [{
  "addr": 308, "name": "Test lamp", "kind": "light",
  "on": {"command": "device_control", "data": "01", "duration_ms": 300},
  "off": {"command": "device_control", "data": "00", "duration_ms": 300},
  "brightness": {"command": "device_control", "data": "02{value}", "scale": [0, 100],
                 "duration_ms": 300},
  "state": {"match": {"type": 3, "subType": 10},
            "on": {"member": "onoff"}, "brightness": {"member": "out_bri"}}
}]})";

[[maybe_unused]] testing::Environment *const kPrivateTmp =
    testing::AddGlobalTestEnvironment(new PrivateTmp);

// Waits until a message on topic holds text; the last one seen otherwise.
std::string wait_for_text(Recorder &seen, const std::string &topic, const std::string &text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::string last;
    for (std::size_t n = 1; std::chrono::steady_clock::now() < deadline; ++n) {
        const auto got = seen.wait_for(topic, n, milliseconds(200));
        if (got.size() < n) {
            --n;
            continue;
        }
        last = got[n - 1].payload;
        if (last.find(text) != std::string::npos) return last;
    }
    return last;
}

enum class HubRuns { apart, in_the_gateway };

class HomeAssistantOnAir : public AirTest, public testing::WithParamInterface<HubRuns> {};

TEST_P(HomeAssistantOnAir, ALightCommandFromTheDashboardReachesTheDeviceAndItsStateComesBack) {
    TestDevice device(hci(0), veltra::hci::CommandSet::legacy, kTestKey.data(),
                      state_report_ad(kTestKey.data()));
    ASSERT_EQ(device.problem(), "");
    Broker broker;
    const std::string profiles = broker.dir() + "/site.json";
    std::ofstream(profiles) << kProfile;
    Recorder seen(broker.port());
    // Every gateway of a site holds the key; the hub's role adds the profiles.
    std::vector<std::string> gateway =
        gateway_command(hci(1), broker.url(), "attic", {"--legacy", "--site", "home"});
    const std::vector<std::string> hub_role = {"--profiles", profiles};
    std::unique_ptr<ToolProcess> hub;
    if (GetParam() == HubRuns::in_the_gateway) {
        gateway.push_back("--hub");
        gateway.insert(gateway.end(), hub_role.begin(), hub_role.end());
    } else {
        hub = std::make_unique<ToolProcess>(hub_command(broker.url(), "home", "h1", hub_role));
    }
    ToolProcess gw(gateway);
    const auto errors = [&] { return gw.err() + (hub ? "\nhub: " + hub->err() : ""); };

    // The hub leads, and the light is offered with the gateway for its availability.
    const std::string config =
        wait_for_text(seen, kConfig, R"("availability":[{"topic":"veltra/home/gw/attic/status"}])");
    ASSERT_NE(config.find("availability"), std::string::npos) << config << "\n" << errors();

    seen.publish("veltra/home/node/308/ha/set", R"({"state":"ON","brightness":128})");
    // The device hears the profile's bytes: on, then brightness 50 of 100.
    const auto heard = device.heard(2, kPatience);
    ASSERT_GE(heard.size(), 2U) << errors();
    std::vector<std::string> commands;
    for (const Heard &h : heard) {
        const std::size_t at = h.report.find(R"("command":")");
        if (at != std::string::npos) {
            const std::string c = h.report.substr(at + 11, h.report.find('"', at + 11) - at - 11);
            if (commands.empty() || commands.back() != c) commands.push_back(c);
        }
        EXPECT_NE(h.report.find(R"("addr":308)"), std::string::npos) << h.report;
    }
    EXPECT_EQ(commands, (std::vector<std::string>{"01", "0232"}));

    // Its answer comes back as the light's state: on at 100 of 100.
    const std::string state =
        wait_for_text(seen, "veltra/home/node/308/ha/state", R"("brightness":255)");
    EXPECT_EQ(state, R"({"state":"ON","color_mode":"brightness","brightness":255})") << errors();

    // Each command's one outcome, then: everything on the broker reads as
    // Home Assistant reads it, and the key is in none of it.
    EXPECT_EQ(seen.wait_for("veltra/home/sent", 2, kPatience).size(), 2U) << errors();
    const std::string capture = broker.dir() + "/capture.jsonl";
    seen.write(capture);
    const std::string command = std::string(VELTRA_PYTHON) + " " + VELTRA_CHECKER + " --secret " +
                                kTestKeyText + " " + capture + " > " + capture + ".out 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(capture + ".out");
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << out;
}

TEST(HomeAssistantProfiles, ABrokenProfileStopsTheHubBeforeItConnectsNamingFileAndLine) {
    const std::string file = std::string(VELTRA_SOURCE_DIR) + "/contrib/profiles/example-home.json";
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = text.find(R"("device_control", "data": "01"})");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 16, R"("device_contrl")");
    const std::string broken = "/tmp/broken-profile.json";
    std::ofstream(broken) << text;
    // Port 1: nothing listens, and nothing may try before the profile is read.
    const std::vector<std::string> common = {"--mqtt", "mqtt://127.0.0.1:1", "--site",     "home",
                                             "--key",  kTestKeyText,         "--profiles", broken};
    std::vector<std::string> hub = {"hub"};
    std::vector<std::string> gateway = {"gateway", "--hci", "hci99", "--hub"};
    for (std::vector<std::string> *args : {&hub, &gateway}) {
        args->insert(args->end(), common.begin(), common.end());
        ToolProcess tool(*args);
        EXPECT_EQ(tool.wait(kPatience), 2) << (*args)[0] << ": " << tool.err();
        EXPECT_NE(tool.err().find(broken + ":11: on: unknown command device_contrl"),
                  std::string::npos)
            << (*args)[0] << ": " << tool.err();
        EXPECT_EQ(tool.err().find("connect"), std::string::npos) << tool.err();
    }
}

INSTANTIATE_TEST_SUITE_P(HubRuns, HomeAssistantOnAir,
                         testing::Values(HubRuns::apart, HubRuns::in_the_gateway),
                         [](const testing::TestParamInfo<HubRuns> &run) {
                             return run.param == HubRuns::apart ? std::string("HubApart")
                                                                : std::string("HubInTheGateway");
                         });

} // namespace
