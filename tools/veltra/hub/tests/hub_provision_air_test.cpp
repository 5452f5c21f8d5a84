// Provisioning through the site's hub on btvirt's air: two gateways hear a
// factory-fresh device (fresh_device.hpp) ask to join, the hub lists it once,
// hands the configure to one of them and relays its confirmed result; each
// request has one result, and no key crosses the broker.
#include "site_online.hpp"
#include "support/air.hpp"
#include "support/air_brokers.hpp"
#include "support/broker.hpp"
#include "support/fresh_device.hpp"
#include "support/key_recovery.hpp"
#include "support/mqtt_client.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace {

using namespace veltra::gateway_test;
using namespace veltra::radio_test;

using veltra::test::kTestKey;
using veltra::test::kTestKeyText;
const milliseconds kPatience = patience_at_least(milliseconds(10000));
// Refusals made by the hub itself and results relayed from a gateway both arrive on this topic, so
// the counts below cover both.
const std::string kResult = "veltra/s1/provision/result";

[[maybe_unused]] const bool kEnvironments = register_air_and_brokers();

using HubProvision = AirTest;

TEST_F(HubProvision, ListsTheAskingDeviceOnceConfiguresItThroughOneGatewayAndRelaysTheResult) {
    const FreshDevice::Identity identity{.did = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0x0A},
                                         .key = {0x90, 0x91, 0x92, 0x0A}};
    // The six bytes of identity.did as lower-case hex, which is how the JSON names the device;
    // change the two together.
    const std::string did = "d1d2d3d4d50a";
    FreshDevice device(hci(0), identity);
    ASSERT_EQ(device.problem(), "");
    Broker broker;
    // Subscribed to the whole site before the gateways and the hub start, because the checks at
    // the end count and search what was published since then.
    MqttClient watch(broker.port(), {"veltra/s1/#"});
    ToolProcess g1(gateway_command(hci(1), broker.url(), "g1", {"--site", "s1"}));
    ToolProcess g2(gateway_command(hci(2), broker.url(), "g2", {"--site", "s1"}));
    ToolProcess hub(hub_command(broker.url(), "s1", "h1"));
    ASSERT_TRUE(hub.wait_for_err("h1 leads site s1", kPatience)) << hub.err();
    const std::string online = wait_for_online(watch, "s1", 2, kPatience);
    ASSERT_EQ(online, "") << hub.err() << g1.err() << g2.err();

    // Before anyone listened no gateway knows the device: the hub says so.
    watch.publish("veltra/s1/provision/configure",
                  R"({"id":"too early","did":")" + did + R"(","addr":321})");
    // The counts given to the waits on this topic are running totals: this refusal is the first of
    // the four results expected further down.
    auto results = watch.wait_for(kResult, 1, kPatience);
    ASSERT_EQ(results.size(), 1U) << hub.err();
    EXPECT_NE(results[0].payload.find(R"("id":"too early","request":"configure",)"),
              std::string::npos)
        << results[0].payload;
    EXPECT_NE(results[0].payload.find("asking to join: listen first"), std::string::npos)
        << results[0].payload;

    watch.publish("veltra/s1/provision/request", R"({"id":"look","listen_ms":2000})");
    ASSERT_EQ(watch.wait_for("veltra/s1/provision/devices", 1, kPatience).size(), 1U)
        << hub.err() << g1.err() << g2.err();
    // Both gateways list it, and keep hearing it, for the rest of the window.
    for (int i = 0; i < 50 && (watch.on("veltra/s1/gw/g1/provision/devices").empty() ||
                               watch.on("veltra/s1/gw/g2/provision/devices").empty());
         ++i) {
        // Fifty polls of 100 ms bound this wait to about five seconds. It ends early once both
        // gateways have listed the device.
        std::this_thread::sleep_for(milliseconds(100));
    }
    // Time for repeated hearings to reach the hub, so that a second listing would show up in the
    // size check below.
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_FALSE(watch.on("veltra/s1/gw/g1/provision/devices").empty());
    EXPECT_FALSE(watch.on("veltra/s1/gw/g2/provision/devices").empty());
    const auto listed = watch.on("veltra/s1/provision/devices");
    ASSERT_EQ(listed.size(), 1U) << "once per device, however many gateways heard it";
    EXPECT_EQ(json_member(listed[0].payload, "did"), did) << listed[0].payload;

    // The address is given as hex text here: 0x0141 is 256 + 65 = 321, the number the result and
    // the device are checked for.
    watch.publish("veltra/s1/provision/configure",
                  R"({"id":"hall","did":")" + did + R"(","addr":"0x0141","confirm_ms":10000})");
    watch.publish("veltra/s1/provision/configure", R"({"id":"bad","did":"xyz","addr":5})");
    // The four are "too early", "look", "hall" and "bad". The extra 15 s leaves room for the 10 s
    // that the configure may wait for its confirmation.
    results = watch.wait_while_arriving(kResult, 4, kPatience + milliseconds(15000));
    std::map<std::string, std::string> by_id;
    for (const Message &m : results)
        by_id[json_member(m.payload, "id")] = m.payload;
    // Checked as well as the map's size, since a second result with the same id would overwrite
    // the first in the map and go unseen there.
    ASSERT_EQ(results.size(), 4U) << "one result each\n" << hub.err() << g1.err() << g2.err();
    ASSERT_EQ(by_id.size(), 4U);
    EXPECT_NE(by_id["look"].find(R"("request":"listen",)"), std::string::npos) << by_id["look"];
    EXPECT_NE(by_id["look"].find(R"("listen_ms":2000)"), std::string::npos) << by_id["look"];
    EXPECT_NE(by_id["hall"].find(R"("addr":321,"confirmed":true,"answer":{"time":)"),
              std::string::npos)
        << by_id["hall"];
    EXPECT_NE(by_id["bad"].find("did must be the device's 6-byte identifier in hex"),
              std::string::npos)
        << by_id["bad"];
    // Asked of the emulated device itself, so a result that claims success without the device
    // having taken the address fails here.
    EXPECT_EQ(device.address(), std::optional<std::uint16_t>(321));
    EXPECT_EQ(device.network_key(), std::optional<DeviceKey>(kTestKey));
    // One gateway configured it.
    EXPECT_EQ(watch.on("veltra/s1/gw/g1/provision/result").size() +
                  watch.on("veltra/s1/gw/g2/provision/result").size(),
              3U)
        << "two listens and one configure";

    std::vector<std::string> published;
    for (const Message &m : watch.all()) {
        EXPECT_EQ(m.payload.find(kTestKeyText), std::string::npos) << m.topic << ": " << m.payload;
        // The device's own key from identity.key, as hex text.
        EXPECT_EQ(m.payload.find("9091920a"), std::string::npos) << m.topic << ": " << m.payload;
        for (std::string &text : string_members(m.payload))
            published.push_back(std::move(text));
    }
    // A text search finds a key only when it is written out, so the published strings also go
    // through recovered_keys.
    EXPECT_EQ(recovered_keys(published).count(kTestKey), 0U);
}

} // namespace
