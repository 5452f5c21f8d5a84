// `veltra hub` with its gateways as processes, end to end: real mosquitto
// brokers, two emulated airs (three gateways and a test device on the
// first, two gateways and a second device on the other), one hub.
#include "air.hpp"
#include "broker.hpp"
#include "mqtt_client.hpp"

#include <veltra/hxjson.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace veltra::gateway_test;
using namespace veltra::radio_test;

const std::string kKeyText = "11223344";
constexpr std::uint8_t kKey[4] = {0x11, 0x22, 0x33, 0x44};
constexpr milliseconds kPatience{8000};
// The test device's answer is a state report of node 308.
const std::string kNode = "veltra/s1/node/308/";
const std::string kSent = "veltra/s1/sent";
const std::string kError = "veltra/s1/error";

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
        std::vector<std::string> args{
            "gateway", "--hci", air,    "--legacy", "--mqtt",          url,
            "--site",  site,    "--id", id,         "--reconnect-max", "1"};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<ToolProcess>(args);
    }

    std::unique_ptr<ToolProcess> hub(const std::string &url, const std::string &id) {
        return std::make_unique<ToolProcess>(
            std::vector<std::string>{"hub", "--mqtt", url, "--site", "s1", "--id", id, "--key",
                                     kKeyText, "--reconnect-max", "1"});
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
                    const std::string &body) {
        const std::size_t before = watch.on(kSent).size();
        watch.publish(topic, "{\"id\":\"" + id + "\"," + body + "}");
        const auto sent = watch.wait_for(kSent, before + 1, kPatience);
        EXPECT_EQ(sent.size(), before + 1)
            << "errors: " << watch.on(kError).size()
            << (watch.on(kError).empty() ? std::string() : watch.on(kError).back().payload);
        if (sent.size() <= before) return {};
        EXPECT_EQ(json_member(sent.back().payload, "id"), id);
        return sent.back();
    }

    std::string first_air_;
    std::string second_air_;
    std::unique_ptr<Btvirt> second_;
    std::map<std::string, std::unique_ptr<ToolProcess>> gateways_;
};

const std::string kControl = R"("command":"device_control","data":"01","duration_ms":300)";

TEST_F(HubOnAirs, EachCommandIsOnePacketEachReportOneStateAndRoutesFollowTheNode) {
    TestDevice device(first_air_, veltra::hci::CommandSet::legacy, kKey, state_report_ad(kKey));
    TestDevice far_device(second_air_, veltra::hci::CommandSet::legacy, kKey);
    ASSERT_EQ(device.problem() + far_device.problem(), "");
    Broker broker;
    MqttClient watch(broker.port(), {"veltra/#"});
    start_site(broker.url(), broker.url());
    const auto site_hub = hub(broker.url(), "h1");
    expect_online(watch, 5, *site_hub);
    ASSERT_FALSE(HasFatalFailure());

    // A node not heard yet: every gateway of the site advertises the one packet.
    const Message first = command(watch, kNode + "send", "first", kControl);
    EXPECT_EQ(names_in(first.payload, "gateways"),
              (std::set<std::string>{"a1", "a2", "a3", "b1", "b2"}))
        << first.payload;
    const std::string packet = json_member(first.payload, "packet");
    ASSERT_FALSE(packet.empty()) << first.payload;
    const std::string ad = packet.substr(2);
    EXPECT_EQ(distinct_ads(device.heard(1, kPatience)), std::set<std::string>{ad})
        << "three gateways, one packet: one sequence number";
    EXPECT_EQ(distinct_ads(far_device.heard(1, kPatience)), std::set<std::string>{ad});

    // Its answer, heard by the three gateways of its air, is one state.
    const auto state = watch.wait_for(kNode + "state", 1, kPatience);
    const auto reports = watch.on("veltra/s1/gw/a1/report");
    ASSERT_EQ(state.size(), 1U) << "answered: " << device.answered()
                                << ", reports on a1: " << reports.size() << " "
                                << (reports.empty() ? "" : reports.back().payload) << "\n"
                                << site_hub->err();
    EXPECT_EQ(names_in(state[0].payload, "gateways"), (std::set<std::string>{"a1", "a2", "a3"}))
        << state[0].payload;
    EXPECT_NE(state[0].payload.find(R"("addr":308,)"), std::string::npos) << state[0].payload;
    // The device keeps advertising it: the same report, no new state.
    EXPECT_EQ(watch.wait_for(kNode + "state", 2, milliseconds(1500)).size(), 1U);
    EXPECT_GE(watch.on(kNode + "heard").size(), 1U);
    MqttClient late(broker.port(), {kNode + "state"});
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

    // A gateway stops: the others carry the commands.
    gateways_["a1"]->signal(SIGTERM);
    EXPECT_EQ(gateways_["a1"]->wait(kPatience), 0);
    expect_online(watch, 4, *site_hub);
    const Message third = command(watch, kNode + "send", "third", kControl);
    EXPECT_EQ(names_in(third.payload, "gateways"), (std::set<std::string>{"a2", "a3"}))
        << third.payload;
    EXPECT_EQ(distinct_ads(device.heard(3, kPatience)).size(), 3U);
}
} // namespace
