// A query sent through the site's hub with "await": the hub hears its
// gateways' reports and gives one outcome holding the device's answer, or
// saying that none came in time, or that the hub stopped first. On btvirt's
// air, with an emulated device configured at 0x0134 (fresh_device.hpp), one
// gateway and the hub as the tool's processes on a mosquitto broker.
#include "site_online.hpp"
#include "support/air.hpp"
#include "support/air_brokers.hpp"
#include "support/broker.hpp"
#include "support/fresh_device.hpp"
#include "support/mqtt_client.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using namespace veltra::gateway_test;
using namespace veltra::radio_test;

using veltra::test::kTestKey;
const milliseconds kPatience = patience_at_least(milliseconds(10000));

[[maybe_unused]] const bool kEnvironments = register_air_and_brokers();

using HubAwait = AirTest;

TEST_F(HubAwait, AQueryOutcomeHoldsTheAnswerTimesOutOrSaysTheHubStopped) {
    const FreshDevice device(hci(0), {.did = {1, 2, 3, 4, 5, 6}, .key = {9, 9, 9, 9}}, 0x0134,
                             kTestKey);
    ASSERT_EQ(device.problem(), "");
    Broker broker;
    MqttClient watch(broker.port(), {"veltra/s1/#"});
    ToolProcess gateway(gateway_command(hci(1), broker.url(), "g1", {"--site", "s1"}));
    ToolProcess hub(hub_command(broker.url(), "s1", "h1"));
    ASSERT_TRUE(hub.wait_for_err("h1 leads site s1", kPatience)) << hub.err();
    const std::string online = wait_for_online(watch, "s1", 1, kPatience);
    ASSERT_EQ(online, "") << hub.err() << gateway.err();

    // On the node's topic, the hub puts its address in.
    watch.publish("veltra/s1/node/308/send",
                  R"({"id":"timers","command":"device_timer_query","query_info":"0000",)"
                  R"("duration_ms":2000,"await":{"timeout_ms":4000}})");
    watch.publish("veltra/s1/send",
                  R"({"id":"silent","command":"query_all_device_status_v2","addrs":[309],)"
                  R"("query_code":0,"duration_ms":300,"await":{"timeout_ms":800}})");
    watch.publish("veltra/s1/send", R"({"id":"no query","command":"device_control","addr":1,)"
                                    R"("await":{"timeout_ms":800}})");
    const auto sent = watch.wait_for("veltra/s1/sent", 2, kPatience + milliseconds(5000));
    ASSERT_EQ(sent.size(), 2U) << hub.err() << gateway.err()
                               << (sent.empty() ? "" : sent[0].payload);
    EXPECT_EQ(json_member(sent[0].payload, "id"), "timers");
    // The answer as the gateway heard it, as a gateway's own await gives it.
    EXPECT_NE(sent[0].payload.find(R"("answers":[{"time":)"), std::string::npos) << sent[0].payload;
    EXPECT_NE(sent[0].payload.find(R"("report":{"type":3,"subType":10,"addr":308,)"),
              std::string::npos)
        << sent[0].payload;
    EXPECT_EQ(sent[0].payload.find("\"timeout\""), std::string::npos) << sent[0].payload;
    EXPECT_EQ(json_member(sent[1].payload, "id"), "silent");
    EXPECT_NE(sent[1].payload.find(R"("timeout":true)"), std::string::npos) << sent[1].payload;
    EXPECT_EQ(sent[1].payload.find("answers"), std::string::npos) << sent[1].payload;
    const auto errors = watch.wait_for("veltra/s1/error", 1, kPatience);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(errors[0].payload.find("await needs a query command"), std::string::npos)
        << errors[0].payload;

    // On the air, then the hub stops while it waits: one outcome still.
    const std::size_t advertised = watch.on("veltra/s1/gw/g1/sent").size();
    watch.publish("veltra/s1/send",
                  R"({"id":"stopped","command":"query_all_device_status_v2","addrs":[309],)"
                  R"("query_code":0,"duration_ms":300,"await":{"timeout_ms":60000}})");
    ASSERT_EQ(watch.wait_for("veltra/s1/gw/g1/sent", advertised + 1, kPatience).size(),
              advertised + 1)
        << gateway.err();
    std::this_thread::sleep_for(milliseconds(200));
    hub.signal(SIGTERM);
    EXPECT_EQ(hub.wait(kPatience), 0) << hub.err();
    const auto last = watch.wait_for("veltra/s1/sent", 3, kPatience);
    ASSERT_EQ(last.size(), 3U) << hub.err();
    EXPECT_EQ(json_member(last[2].payload, "id"), "stopped");
    EXPECT_NE(
        last[2].payload.find(R"("timeout":true,"reason":"the hub stopped before an answer came")"),
        std::string::npos)
        << last[2].payload;
}

} // namespace
