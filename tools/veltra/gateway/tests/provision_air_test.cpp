// Provisioning through the gateway's MQTT topics on btvirt's air: the
// devices asking to join listed once each without their keys, a configure
// confirmed by the device's answer at its new address, refusals that say
// why, and an unanswered one that says it was not confirmed. Emulated
// devices of the radio tests (fresh_device.hpp).
#include "support/air.hpp"
#include "support/air_brokers.hpp"
#include "support/broker.hpp"
#include "support/fresh_device.hpp"
#include "support/key_recovery.hpp"
#include "support/mqtt_client.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace {

using namespace veltra::gateway_test;
using namespace veltra::radio_test;

using veltra::test::kTestKey;
using veltra::test::kTestKeyText;
const milliseconds kPatience = patience_at_least(milliseconds(8000));

[[maybe_unused]] const bool kEnvironments = register_air_and_brokers();

FreshDevice::Identity identity(std::uint8_t last) {
    return {.did = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, last}, .key = {0x90, 0x91, 0x92, last}};
}

std::string did_of(const FreshDevice::Identity &id) {
    return hex(Bytes(id.did.begin(), id.did.end()));
}

std::string key_of(const FreshDevice::Identity &id) {
    return hex(Bytes(id.key.begin(), id.key.end()));
}

// The outcomes on provision/result by id, waiting until count have come.
std::map<std::string, std::string> results_by_id(MqttClient &watch, std::size_t count) {
    std::map<std::string, std::string> by_id;
    for (const Message &m :
         watch.wait_while_arriving("veltra/air/provision/result", count, kPatience))
        by_id[json_member(m.payload, "id")] = m.payload;
    return by_id;
}

using GatewayProvision = AirTest;

TEST_F(GatewayProvision, ListsEachAskingDeviceOnceThenConfiguresConfirmsAndRefusesWithReasons) {
    const FreshDevice::Identity a = identity(0x0A);
    const FreshDevice::Identity b = identity(0x0B);
    const FreshDevice::Identity c = identity(0x0C);
    FreshDevice joins(hci(1), a);
    FreshDevice mute(hci(2), b, FreshDevice::Behaviour::mute);
    const FreshDevice in_use(hci(3), c, 0x0120, kTestKey);
    ASSERT_EQ(joins.problem(), "");
    ASSERT_EQ(mute.problem(), "");
    ASSERT_EQ(in_use.problem(), "");
    Broker broker;
    MqttClient watch(broker.port(), {"veltra/air/#"});
    ToolProcess gateway({"gateway", "--hci", hci(0), "--mqtt", broker.url(), "--id", "air", "--key",
                         kTestKeyText, "--reconnect-max", "1"});
    ASSERT_EQ(watch.wait_for("veltra/air/status", 1, kPatience).size(), 1U) << gateway.err();

    // Heard before anyone listens: nobody can be configured yet.
    watch.publish("veltra/air/provision/configure",
                  R"({"id":"too early","did":")" + did_of(a) + R"(","addr":321})");
    const auto early = results_by_id(watch, 1);
    ASSERT_EQ(early.count("too early"), 1U) << gateway.err();
    EXPECT_NE(early.at("too early").find("has not been heard asking to join"), std::string::npos)
        << early.at("too early");

    watch.publish("veltra/air/provision/request", R"({"id":"look","listen_ms":2000})");
    const auto devices = watch.wait_for("veltra/air/provision/devices", 2, kPatience);
    ASSERT_EQ(devices.size(), 2U) << gateway.err();
    // The rest of the window, in which both keep asking.
    std::this_thread::sleep_for(milliseconds(2000));
    std::multiset<std::string> listed;
    for (const Message &m : watch.on("veltra/air/provision/devices")) {
        listed.insert(json_member(m.payload, "did"));
        EXPECT_EQ(json_number(m.payload, "protocol"), 2) << m.payload;
        EXPECT_EQ(json_number(m.payload, "dev_type"), 258) << m.payload;
        EXPECT_NE(m.payload.find("\"rssi\":"), std::string::npos) << m.payload;
        EXPECT_EQ(m.payload.find("key"), std::string::npos) << m.payload;
    }
    EXPECT_EQ(listed, (std::multiset<std::string>{did_of(a), did_of(b)}));

    struct Row {
        const char *id;
        std::string request; // members after the id
        std::string outcome; // in the outcome
    };
    const Row rows[] = {
        {"joins", R"("did":")" + did_of(a) + R"(","addr":321,"confirm_ms":10000)",
         R"("addr":321,"confirmed":true,"answer":{"time":)"},
        {"never heard", R"("did":"d1d2d3d4d5ff","addr":322)",
         R"("reason":"the device d1d2d3d4d5ff has not been heard asking to join)"},
        {"answered from", R"("did":")" + did_of(b) + R"(","addr":"0x0120")",
         R"("reason":"the address 0x0120 is in use)"},
        {"given already", R"("did":")" + did_of(b) + R"(","addr":321)",
         R"("reason":"the address 0x0141 is in use)"},
        {"mute",
         R"("did":")" + did_of(b) +
             R"(","next_free":true,"addr_range":"0x0141-0x0142",)"
             R"("confirm_ms":1500,"survey_ms":0)",
         R"("addr":322,"confirmed":false,"answer":null)"},
        {"out of range", R"("did":")" + did_of(b) + R"(","addr":4096)",
         R"("reason":"addr must be an address from 1 to 4095)"},
        {"group address", R"("did":")" + did_of(b) + R"(","addr":"0x0200")",
         R"("reason":"addr 512 ends in a zero byte)"},
        {"both", R"("did":")" + did_of(b) + R"(","addr":5,"next_free":true)",
         R"("reason":"give addr or \"next_free\": true, one of them")"},
        {"its key", R"("did":")" + did_of(b) + R"(","addr":5,"key":")" + kTestKeyText + R"(")",
         R"("reason":"unknown member key)"},
    };
    for (const Row &row : rows) {
        watch.publish("veltra/air/provision/configure",
                      std::string(R"({"id":")") + row.id + "\"," + row.request + "}");
    }
    const std::size_t expected = 1 + 1 + std::size(rows);
    const std::map<std::string, std::string> results = results_by_id(watch, expected);
    EXPECT_EQ(watch.on("veltra/air/provision/result").size(), expected) << "one outcome each";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_EQ(results.count(row.id), 1U) << gateway.err();
        EXPECT_NE(results.at(row.id).find(row.outcome), std::string::npos) << results.at(row.id);
    }
    EXPECT_NE(results.at("joins").find(R"("report":{"type":3,"subType":0,"addr":321,)"),
              std::string::npos)
        << results.at("joins");
    EXPECT_NE(results.at("look").find(R"("request":"listen")"), std::string::npos);
    EXPECT_EQ(joins.address(), std::optional<std::uint16_t>(321));
    EXPECT_EQ(joins.network_key(), std::optional<DeviceKey>(kTestKey));
    EXPECT_EQ(mute.address(), std::optional<std::uint16_t>(322)) << "configured, never answering";

    // Neither the network key nor a device's own key crossed the broker, in
    // the clear or recoverably from any hex text of any message.
    std::vector<std::string> published;
    for (const Message &m : watch.all()) {
        // What the test itself sent the gateway.
        if (m.topic.ends_with("/provision/request") || m.topic.ends_with("/provision/configure"))
            continue;
        std::string lower = m.payload;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        EXPECT_EQ(lower.find(kTestKeyText), std::string::npos) << m.topic << ": " << m.payload;
        for (const FreshDevice::Identity &id : {a, b, c})
            EXPECT_EQ(lower.find(key_of(id)), std::string::npos) << m.topic << ": " << m.payload;
        for (std::string &text : string_members(m.payload))
            published.push_back(std::move(text));
    }
    EXPECT_EQ(recovered_keys(published).count(kTestKey), 0U);
}

} // namespace
