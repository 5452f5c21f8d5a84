#include "hci_transceiver.hpp"

#include "capture.hpp"

#include <chrono>

namespace veltra::gateway {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

} // namespace

HciTransceiver::HciTransceiver(tool::Radio &radio, unsigned interval_ms,
                               std::function<void()> on_signal)
    : radio_(radio), controller_(radio.controller()), interval_ms_(interval_ms),
      on_signal_(std::move(on_signal)) {}

std::string HciTransceiver::scan() {
    if (scanning_) return {};
    const hci::Status s = controller_.start_scanning({}, [this](const hci::Report &report) {
        if (heard_ != nullptr) {
            (*heard_)(report, hci::btsnoop_time(std::chrono::system_clock::now()));
        }
    });
    scanning_ = s.ok();
    return s.error;
}

void HciTransceiver::check_signal() {
    if (radio_.interrupted()) on_signal_();
}

std::string HciTransceiver::advertise(const Advert &advert, const HeardSink &heard) {
    heard_ = &heard;
    hci::Advertising adv;
    adv.data.assign(advert.linux_packet.begin() + 1, advert.linux_packet.end());
    adv.channel_map = advert.channel_map;
    adv.interval = milliseconds(interval_ms_);
    hci::Status started = controller_.start_advertising(adv);
    if (!started && scanning_) {
        // This controller will not advertise while it scans.
        if (hci::Status s = controller_.stop_scanning(); !s) return s.error;
        scanning_ = false;
        started = controller_.start_advertising(adv);
    }
    if (!started) return started.error;
    // The whole duration, whatever interrupts the wait: a command that
    // arrives, or a stop that must let this advertisement finish.
    const Clock::time_point end = Clock::now() + milliseconds(advert.duration_ms);
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<milliseconds>(end - now) + milliseconds(1);
        if (hci::Status s = controller_.wait_for_reports(left); !s) return s.error;
    }
    if (hci::Status s = controller_.stop_advertising(); !s) return s.error;
    check_signal();
    return {};
}

std::string HciTransceiver::listen(int timeout_ms, const HeardSink &heard) {
    heard_ = &heard;
    if (std::string problem = scan(); !problem.empty()) return problem;
    if (hci::Status s = controller_.wait_for_reports(milliseconds(timeout_ms)); !s) return s.error;
    check_signal();
    return {};
}

void HciTransceiver::interrupt() {
    controller_.stop();
}

} // namespace veltra::gateway
