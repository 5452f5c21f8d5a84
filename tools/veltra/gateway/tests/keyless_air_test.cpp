// Nothing a gateway publishes gives the network key away, while a device is
// brought into the network beside it, commands under the key go by and the
// gateway's own query is answered; a scan of the same air, whose user holds
// the key, shows the bytes as heard, and those do give it away. On btvirt's
// air, with a factory-fresh emulated device (fresh_device.hpp).
#include "support/air.hpp"
#include "support/air_brokers.hpp"
#include "support/broker.hpp"
#include "support/fresh_device.hpp"
#include "support/key_recovery.hpp"
#include "support/mqtt_client.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

using namespace veltra::gateway_test;
using namespace veltra::radio_test;

using veltra::test::kTestKey;
using veltra::test::kTestKeyText;
const milliseconds kPatience = patience_at_least(milliseconds(8000));
const std::string kGateway = "veltra/home/gw/attic/";

[[maybe_unused]] const bool kEnvironments = register_air_and_brokers();

using KeylessOnAir = AirTest;

std::vector<std::string> with_radio(const std::string &hci, std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--hci", hci, "--key", kTestKeyText});
    return args;
}

std::size_t reports_with(MqttClient &watch, const std::string &text) {
    const auto reports = watch.on(kGateway + "report");
    return static_cast<std::size_t>(
        std::count_if(reports.begin(), reports.end(),
                      [&](const auto &m) { return m.payload.find(text) != std::string::npos; }));
}

TEST_F(KeylessOnAir, NoMessageOfARunGivesTheKeyAwayWhatTheAirCarriesDoes) {
    Broker broker;
    MqttClient watch(broker.port(), {"veltra/#"});
    // A site's gateway publishes what it cannot decode too: the most it says.
    ToolProcess gateway(with_radio(hci(1), {"gateway", "--legacy", "--mqtt", broker.url(), "--site",
                                            "home", "--id", "attic", "--reconnect-max", "1"}));
    ASSERT_EQ(watch.wait_for(kGateway + "status", 1, kPatience).size(), 1U) << gateway.err();
    ToolProcess scan(with_radio(hci(3), {"scan", "--all"}));
    // Asking from the moment it starts: after the gateway is up, which
    // reports a request heard on and on once.
    FreshDevice device(hci(0), {.did = {1, 2, 3, 4, 5, 6}, .key = {9, 9, 9, 9}});
    ASSERT_EQ(device.problem(), "");

    // Discovery, the device's request with its own key, its configuration
    // (the network key under that key) and the confirming query.
    ToolProcess provision(with_radio(
        hci(2), {"provision", "--did", "010203040506", "--addr", "0x0134", "--timeout", "5s"}));
    EXPECT_EQ(provision.wait(kPatience + milliseconds(9000)), 0) << provision.err();
    ASSERT_EQ(device.address(), std::optional<std::uint16_t>(0x0134)) << provision.err();
    // A command under the key, zero padding and all; a configuration under
    // the header key.
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"device_control", "--addr", "0x0134", "--data", "01"},
          std::vector<std::string>{"device_config", "--did", "0a0b0c0d0e0f", "--addr", "0x0200",
                                   "--cnt", "1"}}) {
        std::vector<std::string> args{"send", "--duration", "500"};
        args.insert(args.end(), command.begin(), command.end());
        ToolProcess send(with_radio(hci(2), args));
        EXPECT_EQ(send.wait(kPatience), 0) << send.err();
    }
    // The gateway's own query, its answer in the outcome.
    watch.publish(kGateway + "send",
                  R"({"id":"timers","command":"device_timer_query","addr":"0x0134",)"
                  R"("query_info":"0000","duration_ms":1000,"await":{"timeout_ms":4000}})");
    const auto sent = watch.wait_for(kGateway + "sent", 1, kPatience + milliseconds(5000));
    ASSERT_EQ(sent.size(), 1U) << gateway.err();
    EXPECT_NE(sent[0].payload.find(R"("answers":[{)"), std::string::npos) << sent[0].payload;

    // Each kind was heard and published, in its keyless form.
    const std::pair<const char *, const char *> kinds[] = {
        {"configuration", R"("withheld":"configuration")"},
        {"discovery request", R"("report":{"type":1,)"},
        {"command", R"("report":{"type":5,"subType":2,"addr":308,"command":"01")"},
        {"state report", R"("report":{"type":3,"subType":0,"addr":308,)"},
    };
    for (const auto &[kind, text] : kinds) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (reports_with(watch, text) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(100));
        EXPECT_GE(reports_with(watch, text), 1U)
            << kind << "\n"
            << gateway.err() << [&] {
                   std::string all;
                   for (const Message &m : watch.on(kGateway + "report"))
                       all += m.payload + "\n";
                   return all;
               }();
    }
    for (const Message &m : watch.on(kGateway + "report")) {
        EXPECT_FALSE(m.payload.find(R"("data":)") != std::string::npos &&
                     m.payload.find(R"("report":{")") != std::string::npos)
            << "a frame that decodes under the key keeps its bytes: " << m.payload;
    }

    scan.signal(SIGINT);
    EXPECT_EQ(scan.wait(kPatience), 0) << scan.err();
    gateway.signal(SIGTERM);
    EXPECT_EQ(gateway.wait(kPatience), 0) << gateway.err();

    std::vector<std::string> published;
    std::size_t messages = 0;
    for (const Message &m : watch.all()) {
        ++messages;
        std::string lower = m.payload;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(lower.find(kTestKeyText), std::string::npos) << m.topic << ": " << m.payload;
        EXPECT_EQ(lower.find("09090909"), std::string::npos) << m.topic << ": " << m.payload;
        for (std::string &text : string_members(m.payload))
            published.push_back(std::move(text));
    }
    EXPECT_GT(messages, 10U);
    EXPECT_EQ(recovered_keys(published).count(kTestKey), 0U) << "from " << messages << " messages";

    // The same air as a scan prints it.
    std::vector<std::string> heard;
    for (const std::string &line : lines_of(scan.out())) {
        const std::string data = json_member(line, "data");
        if (!data.empty()) heard.push_back(data);
    }
    EXPECT_EQ(recovered_keys(heard).count(kTestKey), 1U) << scan.out();
}

} // namespace
