// What the hub's air tests wait for before a command: the site's health, as
// its hub publishes it, counting the gateways online.
#pragma once

#include "support/mqtt_client.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace veltra::gateway_test {

using std::chrono::milliseconds;

// Empty once the site's health counts n gateways online within patience;
// otherwise the last health seen, or "none".
inline std::string wait_for_online(MqttClient &watch, const std::string &site, std::size_t n,
                                   milliseconds patience) {
    const std::string topic = "veltra/" + site + "/health";
    const std::string wanted = "\"gateways_online\":" + std::to_string(n) + ",";
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const auto health = watch.on(topic);
        if (!health.empty() && health.back().payload.find(wanted) != std::string::npos) return {};
        if (std::chrono::steady_clock::now() >= until) {
            return health.empty() ? "none" : health.back().payload;
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
}

} // namespace veltra::gateway_test
