/*
 * Plays the radio for a gateway under test: it records the adverts it is given and hands queued
 * data to the gateway's sink. The gateway's side calls advertise and listen, while the test feeds
 * hear, blocks sending with hold and release, and reads sent. One mutex and one condition variable
 * serve both sides.
 */
#include "support/standin_transceiver.hpp"

#include "capture.hpp"

#include <thread>

namespace veltra::gateway_test {

std::string StandInTransceiver::advertise(const gateway::Advert &advert,
                                          const gateway::HeardSink &heard) {
    std::unique_lock lock(mutex_);
    // A held advert is not recorded until release, so sent() does not show it yet.
    changed_.wait(lock, [this] { return !held_; });
    sent_.push_back(advert);
    changed_.notify_all();
    // Unlocked for the advert's duration, so that hear can queue data meanwhile; it is delivered
    // afterwards.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(advert.duration_ms));
    lock.lock();
    deliver(lock, heard);
    return {};
}

std::string StandInTransceiver::listen(int timeout_ms, const gateway::HeardSink &heard) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [this] { return interrupted_ || !incoming_.empty(); });
    // One interrupt ends one listen. If it came before the call, the flag is still set and that
    // listen returns at once.
    interrupted_ = false;
    deliver(lock, heard);
    return {};
}

// The caller passes the lock held and gets it back held. It is released around the sink, which may
// therefore call back into this object.
void StandInTransceiver::deliver(std::unique_lock<std::mutex> &lock,
                                 const gateway::HeardSink &heard) {
    while (!incoming_.empty()) {
        // Taken out of the queue first, since the report points into this data while the queue may
        // change.
        const Incoming in = std::move(incoming_.front());
        incoming_.pop_front();
        lock.unlock();
        hci::Report report;
        report.addr = in.addr;
        report.rssi = -60;
        report.data = in.data.data();
        report.data_len = in.data.size();
        heard(report, hci::btsnoop_time(std::chrono::system_clock::now()));
        lock.lock();
    }
}

void StandInTransceiver::interrupt() {
    const std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
}

void StandInTransceiver::hold() {
    const std::lock_guard lock(mutex_);
    held_ = true;
}

void StandInTransceiver::release() {
    const std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

void StandInTransceiver::hear(const std::array<std::uint8_t, 6> &addr, const tool::Bytes &data) {
    const std::lock_guard lock(mutex_);
    incoming_.push_back({addr, data});
    changed_.notify_all();
}

// On a timeout this returns the adverts so far, perhaps fewer than count.
std::vector<gateway::Advert> StandInTransceiver::sent(std::size_t count,
                                                      std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return sent_.size() >= count; });
    return sent_;
}

} // namespace veltra::gateway_test
