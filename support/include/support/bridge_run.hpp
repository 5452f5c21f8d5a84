// A bridge running on its own thread against a test broker, stopped and
// joined when it goes out of scope.
#pragma once

#include "gateway/bridge.hpp"
#include "support/test_key.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>

namespace veltra::gateway_test {

inline gateway::BridgeOptions bridge_options(const std::string &id, const std::string &url) {
    gateway::BridgeOptions options;
    options.id = id;
    const auto parsed = gateway::parse_broker_url(url);
    if (!parsed) throw std::runtime_error(parsed.error);
    options.broker.brokers = {{*parsed.value, {}}};
    options.broker.reconnect_max_s = 1;
    options.gateway.key = test::kTestKey;
    options.gateway.key_known = true;
    return options;
}

class BridgeRun {
  public:
    BridgeRun(const gateway::BridgeOptions &options, gateway::Transceiver &radio)
        : bridge_(options, radio) {
        if (const std::string problem = bridge_.start(); !problem.empty()) {
            throw std::runtime_error(problem);
        }
        thread_ = std::thread([this] {
            status_ = bridge_.run();
            stopped_.store(true);
        });
    }
    ~BridgeRun() { finish(); }
    BridgeRun(const BridgeRun &) = delete;
    BridgeRun &operator=(const BridgeRun &) = delete;

    // Stops the bridge (unless it stopped by itself) and returns its status.
    int finish(bool stop = true) {
        if (thread_.joinable()) {
            if (stop) bridge_.request_stop(0);
            thread_.join();
        }
        return status_;
    }

    // Whether run() has returned by itself or after finish().
    bool stopped() const { return stopped_.load(); }

  private:
    gateway::Bridge bridge_;
    std::atomic<bool> stopped_{false};
    std::thread thread_;
    int status_ = -1;
};

} // namespace veltra::gateway_test
