// A query sent through the gateway with "await": its outcome holds the
// device's answer, or says that none came in time. On btvirt's air, with an
// emulated device configured at 0x0134 (fresh_device.hpp).
#include "support/air.hpp"
#include "support/air_brokers.hpp"
#include "support/broker.hpp"
#include "support/fresh_device.hpp"
#include "support/mqtt_client.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace veltra::gateway_test;
using namespace veltra::radio_test;

using veltra::test::kTestKey;
const milliseconds kPatience = patience_at_least(milliseconds(8000));

// Initialised before main runs, so the environments are registered before the tests start.
[[maybe_unused]] const bool kEnvironments = register_air_and_brokers();

using GatewayAwait = AirTest;

TEST_F(GatewayAwait, AQueryOutcomeHoldsTheAnswerOrSaysItTimedOut) {
    const FreshDevice device(hci(0), {.did = {1, 2, 3, 4, 5, 6}, .key = {9, 9, 9, 9}}, 0x0134,
                             kTestKey);
    ASSERT_EQ(device.problem(), "");
    Broker broker;
    MqttClient watch(broker.port(), {"veltra/air/#"});
    ToolProcess gateway(gateway_command(hci(1), broker.url(), "air"));
    // The commands below are not retained: one published before the gateway has subscribed would
    // not reach it, so its first status is awaited.
    ASSERT_EQ(watch.wait_for("veltra/air/status", 1, kPatience).size(), 1U) << gateway.err();

    // 0x0134 is the emulated device's address, 308 in the report checked below. The await of 4000
    // ms outlasts the 2000 ms on the air.
    watch.publish("veltra/air/send",
                  R"({"id":"timers","command":"device_timer_query","addr":"0x0134",)"
                  R"("query_info":"0000","duration_ms":2000,"await":{"timeout_ms":4000}})");
    // 309 is 0x0135, one past the only device configured here, so nobody answers and the 800 ms
    // run out.
    watch.publish("veltra/air/send",
                  R"({"id":"silent","command":"query_all_device_status_v2","addrs":[309],)"
                  R"("query_code":0,"duration_ms":300,"await":{"timeout_ms":800}})");
    // device_control is no query, so its await is refused: this id ends on the error topic and
    // only two outcomes are due on sent.
    watch.publish("veltra/air/send", R"({"id":"no query","command":"device_control","addr":1,)"
                                     R"("await":{"timeout_ms":800}})");
    // The two awaits can take 4000 + 800 ms one after the other, which the added 5000 ms covers.
    const auto sent = watch.wait_for("veltra/air/sent", 2, kPatience + milliseconds(5000));
    ASSERT_EQ(sent.size(), 2U) << gateway.err() << (sent.empty() ? "" : sent[0].payload);
    // The indexes hold only because outcomes come in the order the commands were published, though
    // the first waits longer.
    EXPECT_EQ(json_member(sent[0].payload, "id"), "timers");
    EXPECT_NE(sent[0].payload.find(R"("answers":[{"time":)"), std::string::npos) << sent[0].payload;
    EXPECT_NE(sent[0].payload.find(R"("report":{"type":3,"subType":10,"addr":308,)"),
              std::string::npos)
        << sent[0].payload;
    // An outcome carries either answers or the timeout mark: the answered query must lack the
    // mark, and the silent one must lack even an empty answers list.
    EXPECT_EQ(sent[0].payload.find("\"timeout\""), std::string::npos) << sent[0].payload;
    EXPECT_EQ(json_member(sent[1].payload, "id"), "silent");
    EXPECT_NE(sent[1].payload.find(R"("timeout":true)"), std::string::npos) << sent[1].payload;
    EXPECT_EQ(sent[1].payload.find("answers"), std::string::npos) << sent[1].payload;
    const auto errors = watch.wait_for("veltra/air/error", 1, kPatience);
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(errors[0].payload.find("await needs a query command"), std::string::npos)
        << errors[0].payload;
}

} // namespace
