/*
 * Puts a packet on the air and listens for what comes back, on one radio. ask turns a question
 * into an Exchange and leaves the work to run_exchange, which scans from beginning to end and
 * advertises during the first part of that time. The scan callback and the waiting loops share the
 * flag done, which ends the waiting and keeps later reports from the listener. A single status
 * runs through all steps, so the first error is the one complained about.
 */
#include "exchange.hpp"

#include "manufacturer_data.hpp"
#include "send.hpp"
#include "streams.hpp"

#include <algorithm>

namespace veltra::tool {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A deadline already passed gives zero, not a negative wait. The cast drops fractions, so 0.4 ms
// left also gives zero.
milliseconds left_until(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    return left.count() > 0 ? left : milliseconds(0);
}

} // namespace

ExchangeEnd run_exchange(Radio &radio, const Exchange &exchange, const Listener &listener) {
    hci::Controller &controller = radio.controller();
    bool done = false;
    // Scanning starts before advertising, so that an answer to the very first packet can be heard.
    hci::Status status = controller.start_scanning({}, [&](const hci::Report &report) {
        if (done || !listener(report)) return;
        done = true;
        controller.stop();
    });
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + exchange.listen;
    bool advertising = false;
    if (status && !exchange.linux_packet.empty()) {
        status = controller.start_advertising(
            advertising_of(exchange.linux_packet, exchange.channel_map, exchange.interval_ms));
        advertising = status.ok();
    }
    const auto ended = [&] { return done || radio.interrupted() || radio.capture_failed(); };
    // A stop left from an earlier wait ends one wait early, not the exchange.
    const auto wait_until = [&](Clock::time_point until) {
        while (status && !ended() && Clock::now() < until)
            status = controller.wait_for_reports(left_until(until));
    };
    if (advertising) {
        // With 200 ms to advertise and 1000 ms to listen, this wait ends at 200 ms and the next
        // one at 1000 ms. An advertising time beyond the listening time is cut to the latter.
        wait_until(std::min(start + exchange.advertise, end));
        const hci::Status stopped = controller.stop_advertising();
        // Advertising is stopped even after an error, but the error of stopping counts only when
        // nothing failed earlier.
        if (status) status = stopped;
    }
    wait_until(end);
    const hci::Status stopped = controller.stop_scanning();
    if (status) status = stopped;
    if (!status) {
        complain(status.error);
        return ExchangeEnd::failed;
    }
    // The order ranks the outcomes: a failed capture outweighs an answer, and an answer outweighs
    // an interruption that came along with it.
    if (radio.capture_failed()) return ExchangeEnd::failed;
    if (done) return ExchangeEnd::heard;
    return radio.interrupted() ? ExchangeEnd::interrupted : ExchangeEnd::timeout;
}

ExchangeEnd ask(Radio &radio, const Question &question, const Encoded &query,
                std::chrono::milliseconds timeout, unsigned interval_ms, const AnswerSink &sink) {
    Exchange exchange;
    exchange.linux_packet = query.linux_packet;
    exchange.channel_map = channels_for(query);
    exchange.interval_ms = interval_ms;
    // A device may miss the first packets: the question stays on the air
    // until it is answered.
    exchange.advertise = timeout;
    exchange.listen = timeout;
    return run_exchange(radio, exchange, [&](const hci::Report &advert) {
        bool answered = false;
        for_each_manufacturer_data(
            advert.data, advert.data_len, [&](const std::uint8_t *data, std::size_t len) {
                const Report report = decode_manufacturer(data, len, false);
                // One advertisement can hold several structures. After the first match the rest
                // are passed over, so sink is called at most once.
                if (answered || report == nullptr || !answers(question, report.get())) return;
                answered = true;
                sink(advert, report.get());
            });
        return answered;
    });
}

} // namespace veltra::tool
