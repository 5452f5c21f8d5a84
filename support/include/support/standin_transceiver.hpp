// A radio for the tests of the MQTT side: it keeps what it is asked to
// advertise, takes real time for it, can be held to stall the queue, and
// hands the gateway advertisements the test puts in as if heard.
#pragma once

#include "gateway/transceiver.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace veltra::gateway_test {

class StandInTransceiver : public gateway::Transceiver {
  public:
    std::string advertise(const gateway::Advert &advert, const gateway::HeardSink &heard) override;
    std::string listen(int timeout_ms, const gateway::HeardSink &heard) override;
    // From any thread; not from a signal handler.
    void interrupt() override;

    // Advertisements wait until release().
    void hold();
    void release();
    // Heard at the next listen.
    void hear(const std::array<std::uint8_t, 6> &addr, const tool::Bytes &data);
    // The packets advertised so far, waiting up to timeout until there are count.
    std::vector<gateway::Advert> sent(std::size_t count = 0,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(0));

  private:
    struct Incoming {
        std::array<std::uint8_t, 6> addr;
        tool::Bytes data;
    };
    void deliver(std::unique_lock<std::mutex> &lock, const gateway::HeardSink &heard);

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool interrupted_ = false;
    std::deque<Incoming> incoming_;
    std::vector<gateway::Advert> sent_;
};

} // namespace veltra::gateway_test
