#include "gateway.hpp"

#include "../capture_time.hpp"
#include "../hex.hpp"
#include "../json_text.hpp"
#include "../send.hpp"
#include "../streams.hpp"
#include "capture.hpp"

#include <veltra/veltra.h>

namespace veltra::gateway {

namespace {

// How long one listen lasts when nothing interrupts it: the latest a stop
// or a command is noticed should an interruption be lost.
constexpr int kListenMs = 200;

static_assert(std::atomic<int>::is_always_lock_free, "request_stop runs in a signal handler");

} // namespace

Gateway::Gateway(const GatewayOptions &options, const Topics &topics, Radio &radio,
                 Publisher &publisher)
    : options_(options), printing_{.path = {},
                                   .dedup_ms = options.dedup_ms,
                                   .all = false,
                                   .any_company = false},
      topics_(topics), radio_(radio), publisher_(publisher), queue_(options.queue_limit),
      lines_(printing_,
             [this](const std::string &addr, const std::string &line) {
                 publisher_.publish(topics_.report, line, false, Delivery::report);
                 publisher_.publish(topics_.device + addr, line, true, Delivery::report);
             }),
      sink_([this](const hci::Report &report, std::uint64_t time) { lines_.print(report, time); }) {
}

void Gateway::take(std::string_view payload) {
    CommandMessage message = parse_command(payload, {.duration_ms = options_.duration_ms,
                                                     .plain = options_.plain,
                                                     .key_known = options_.key_known});
    if (!message.error.empty()) {
        refuse(message.command, message.error);
        return;
    }
    if (stop_status_.load() >= 0) {
        refuse(message.command, "the gateway is stopping");
        return;
    }
    if (!queue_.push(message.command)) {
        refuse(message.command,
               "the queue is full (" + std::to_string(queue_.limit()) + " commands waiting)");
        return;
    }
    radio_.interrupt();
}

int Gateway::run() {
    while (stop_status_.load() < 0) {
        if (std::optional<Command> command = queue_.pop()) {
            send(*command);
            continue;
        }
        if (const std::string problem = radio_.listen(kListenMs, sink_); !problem.empty()) {
            tool::complain("gateway: " + problem);
            request_stop(1);
        }
    }
    while (std::optional<Command> command = queue_.pop())
        refuse(*command, "the gateway stopped before sending it");
    return stop_status_.load();
}

void Gateway::request_stop(int status) {
    int none = -1;
    stop_status_.compare_exchange_strong(none, status);
    radio_.interrupt();
}

void Gateway::send(const Command &command) {
    // Only this thread encodes and decodes, so the switch changes under no one.
    veltra_variable_init(options_.key.data(), command.plain ? 0 : 1);
    const tool::EncodeResult encoded = tool::encode(*command.entry, command.args, command.mode);
    if (!encoded.value) {
        refuse(command, encoded.error);
        return;
    }
    const tool::Encoded &e = *encoded.value;
    Advert advert;
    advert.linux_packet = e.linux_packet;
    advert.channel_map = tool::channels_for(e);
    advert.duration_ms = command.duration_ms;
    const std::uint64_t start = hci::btsnoop_time(std::chrono::system_clock::now());
    if (const std::string problem = radio_.advertise(advert, sink_); !problem.empty()) {
        refuse(command, problem);
        return;
    }
    tool::JsonText text;
    if (command.has_id) text.string("id", command.id);
    text.string("command", command.entry->name)
        .string("time", tool::capture_time(start))
        .string("mode", tool::kModes[e.pkt_mode])
        .string("frame", tool::to_hex(e.body))
        .string("packet", tool::to_hex(e.linux_packet))
        .number("duration_ms", command.duration_ms);
    publisher_.publish(topics_.sent, text.done(), false, Delivery::outcome);
}

void Gateway::refuse(const Command &command, const std::string &reason) {
    tool::JsonText text;
    if (command.has_id) text.string("id", command.id);
    if (command.entry != nullptr) text.string("command", command.entry->name);
    text.string("time", tool::capture_time(hci::btsnoop_time(std::chrono::system_clock::now())))
        .string("reason", reason);
    publisher_.publish(topics_.error, text.done(), false, Delivery::outcome);
}

} // namespace veltra::gateway
