/*
 * Runs the radio for its caller: advertise() and listen() each point heard_ at the sink they are
 * given, and the one scanning callback hands reports to whichever sink is current. Scanning starts
 * with the first listen() and goes on between calls. Signals are looked at only after an operation
 * has succeeded, as an error returns first.
 */
#include "hci_transceiver.hpp"

#include "capture.hpp"

#include <chrono>

namespace veltra::gateway {

namespace {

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
    // Nothing here remembers that on_signal_ was called, so it is called again after each
    // operation while interrupted() holds.
    if (radio_.interrupted()) on_signal_();
}

std::string HciTransceiver::advertise(const Advert &advert, const HeardSink &heard) {
    // Only the address is kept, and it is not cleared on return: the sink has to stay alive until
    // a later call replaces it.
    heard_ = &heard;
    const hci::Advertising adv =
        tool::advertising_of(advert.linux_packet, advert.channel_map, interval_ms_);
    if (hci::Status s = tool::advertise_for(controller_, adv, milliseconds(advert.duration_ms),
                                            tool::Until::whole, scanning_);
        !s) {
        return s.error;
    }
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

std::string HciTransceiver::hear_afresh() {
    if (!scanning_) return {};
    if (hci::Status s = controller_.stop_scanning(); !s) return s.error;
    // Must be false before scan(), which would otherwise return at once and leave scanning
    // stopped.
    scanning_ = false;
    return scan();
}

void HciTransceiver::interrupt() {
    controller_.stop();
}

} // namespace veltra::gateway
