// A bridge running on its own thread against a test broker, stopped and
// joined when it goes out of scope. A bridge that does not stop when asked
// ends the test executable with what it saw (stuck_report.hpp).
#pragma once

#include "gateway/bridge.hpp"
#include "support/stuck_report.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <string>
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
            const int status = bridge_.run();
            const std::lock_guard lock(mutex_);
            status_ = status;
            stopped_ = true;
            changed_.notify_all();
        });
        pthread_setname_np(thread_.native_handle(), "gateway run");
    }
    ~BridgeRun() { finish(); }
    BridgeRun(const BridgeRun &) = delete;
    BridgeRun &operator=(const BridgeRun &) = delete;

    // Stops the bridge (unless it stopped by itself) and returns its status.
    int finish(bool stop = true) {
        if (!thread_.joinable()) return status_;
        if (stop) bridge_.request_stop(0);
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kStopBound, [this] { return stopped_; })) {
            const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
            test::fail_stuck(std::string(test != nullptr ? test->test_suite_name() : "") + "." +
                             (test != nullptr ? test->name() : "") + ": the gateway " +
                             (stop ? "did not stop within " : "did not end by itself within ") +
                             std::to_string(kStopBound.count()) + " s");
        }
        lock.unlock();
        thread_.join();
        return status_;
    }

    // Whether run() has returned by itself or after finish().
    bool stopped() const {
        const std::lock_guard lock(mutex_);
        return stopped_;
    }

  private:
    // The gateway's own stop takes seconds at most; this leaves room for
    // valgrind and a loaded machine.
    static constexpr std::chrono::seconds kStopBound{60};

    gateway::Bridge bridge_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    int status_ = -1;
    std::thread thread_;
};

} // namespace veltra::gateway_test
