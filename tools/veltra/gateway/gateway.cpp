/*
 * Carries commands from an MQTT broker to the radio and what the radio hears back to the broker.
 * take() checks a message and leaves it in queue_ or provisioning_; run() empties both, with
 * waiting commands ahead of provisioning and plain listening. Reports heard while listening or
 * advertising come back through sink_ to heard() and hear_asking(), which publish them; heard()
 * also collects answers in answers_ while awaiting_ points to a question. stop_status_ is below
 * zero while the gateway runs and then holds the status that run() returns.
 */
#include "gateway.hpp"

#include "capture.hpp"
#include "capture_time.hpp"
#include "command_args.hpp"
#include "device_key.hpp"
#include "heard_line.hpp"
#include "hex.hpp"
#include "json_text.hpp"
#include "send.hpp"
#include "sent_record.hpp"
#include "site_frame.hpp"
#include "streams.hpp"
#include "utf8.hpp"

#include <veltra/veltra.h>

#include <chrono>

namespace veltra::gateway {

namespace {

// How long one listen lasts when nothing interrupts it: the latest a stop
// or a command is noticed should an interruption be lost.
constexpr int kListenMs = 200;
// How long the discovery frame or a confirming query is on the air at a
// time: the longest a command waits behind provisioning.
constexpr std::uint32_t kProvisionSliceMs = 500;
// How long a configuration frame is on the air.
constexpr std::uint32_t kConfigureMs = 1000;
// How much of a refused message its error quotes.
constexpr std::size_t kQuoteBytes = 64;

// An atomic that used a lock could deadlock if the signal arrived while the interrupted thread
// held it.
static_assert(std::atomic<int>::is_always_lock_free, "request_stop runs in a signal handler");

// For intervals and windows: this clock does not jump when the system time is set. Its values mean
// nothing next to those of unix_ms().
std::uint64_t steady_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Expiry times are Unix times set by senders, so they have to be compared with the wall clock.
std::uint64_t unix_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::string now_text() {
    return tool::time_text(std::chrono::system_clock::now());
}

std::string unix_ms_text(std::uint64_t ms) {
    return tool::time_text(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::milliseconds(ms))));
}

// The start of a message, cut between characters, "..." when cut.
std::string quote_of(std::string_view payload) {
    // Whole characters are taken while end is below the bound, so a quote can run slightly over
    // it: 63 ASCII bytes followed by a three-byte character give 66. A length of 0 still advances
    // one byte, or the loop would not end.
    std::size_t end = 0;
    while (end < payload.size() && end < kQuoteBytes) {
        const std::size_t n = tool::next_code_point(payload.substr(end)).length;
        end += n == 0 ? 1 : n;
    }
    std::string quote(payload.substr(0, end));
    if (end < payload.size()) quote += "...";
    return quote;
}

// An expiry of 0 means none; a command whose expiry equals the current millisecond has already
// expired.
bool expired(const Command &command) {
    return command.expires_at_ms != 0 && unix_ms() >= command.expires_at_ms;
}

} // namespace

// Topics, radio and publisher are kept by reference and must outlive the gateway. lines_ is built
// on printing_, so printing_ has to stay declared before it. The two callbacks capture this, which
// ties them to this one object.
Gateway::Gateway(const GatewayOptions &options, const Topics &topics, Transceiver &radio,
                 Publisher &publisher)
    : options_(options), printing_{.path = {},
                                   .dedup_ms = options.dedup_ms,
                                   .all = options.undecoded_reports,
                                   .any_company = false},
      topics_(topics), radio_(radio), publisher_(publisher), queue_(options.queue_limit),
      devices_(options.devices),
      lines_(printing_,
             [this](const std::string &addr, const std::string &line) { heard(addr, line); }),
      sink_([this](const hci::Report &report, std::uint64_t time) {
          // hear_asking() gets each report itself, whether or not the printer makes a line of it,
          // so the printer's deduplication does not hide a device that is asking to join.
          lines_.print(report, time);
          hear_asking(report);
      }) {
    if (options_.key_known) veltra_variable_init(options_.key.data(), options_.plain ? 0 : 1);
}

// The topic is looked at first, because provisioning messages have their own retained check,
// parser and result topic. A retained command is refused before it is parsed, so that refusal
// carries neither id nor command name, only the quoted message.
void Gateway::take(const Received &message) {
    // An empty message is how MQTT clears a retained one: no command.
    if (message.payload.empty()) return;
    if (message.topic == topics_.provision_request) {
        take_provision(message, ProvisionRequest::Kind::listen);
        return;
    }
    if (message.topic == topics_.provision_configure) {
        take_provision(message, ProvisionRequest::Kind::configure);
        return;
    }
    if (message.retained) {
        refuse(Command{},
               "retained commands are refused: one would go on the air at every start; publish "
               "commands without retain, and clear this one with an empty retained message",
               message.payload);
        return;
    }
    CommandMessage parsed = parse_command(message.payload, {.duration_ms = options_.duration_ms,
                                                            .plain = options_.plain,
                                                            .key_known = options_.key_known});
    if (!parsed.error.empty()) {
        refuse(parsed.command, parsed.error, message.payload);
        return;
    }
    Command &command = parsed.command;
    // The earlier of the two expiries wins, and 0 on either side means no limit. A message limit
    // of 5000 with a command limit of 0 gives 5000; with a command limit of 3000 it stays 3000.
    if (message.expires_at_ms != 0 &&
        (command.expires_at_ms == 0 || message.expires_at_ms < command.expires_at_ms)) {
        command.expires_at_ms = message.expires_at_ms;
    }
    // Checked here so that a dead command takes no place in the queue; send() checks again,
    // because a command can expire while it waits.
    if (expired(command)) {
        refuse(command, "expired at " + unix_ms_text(command.expires_at_ms) + ", before it arrived",
               message.payload);
        return;
    }
    if (stop_status_.load() >= 0) {
        refuse(command, "the gateway is stopping", message.payload);
        return;
    }
    // A successful push moves the command away, so it must not be read after this point. A failed
    // one leaves it intact for the refusal to name.
    if (!queue_.push(command)) {
        refuse(command,
               "the queue is full (" + std::to_string(queue_.limit()) + " commands waiting)",
               message.payload);
        return;
    }
    // Comes after the push: interrupting first could let run() find the queue still empty and
    // begin another full listen.
    radio_.interrupt();
}

// Each pass does one thing and then starts over, so a command that arrived meanwhile goes ahead of
// the next provisioning request or discovery slice. The stop status is read between passes, which
// is why the calls made here have to be bounded in time.
int Gateway::run() {
    while (stop_status_.load() < 0) {
        forget_quiet_devices();
        if (std::optional<Command> command = queue_.pop()) {
            send(*command);
            continue;
        }
        if (std::optional<ProvisionRequest> request = provisioning_.pop()) {
            provision(*request);
            continue;
        }
        // While the window is open the discovery frame goes out in slices. With 1200 ms left, the
        // first lasts 500 ms; after a listen of 200 ms about 500 ms remain for the second.
        // provision() fills discovery_ before it opens the window.
        if (const std::uint64_t left = provisioning_.listening_left(steady_ms()); left > 0) {
            const Advert advert{.linux_packet = discovery_.linux_packet,
                                .channel_map = tool::channels_for(discovery_),
                                .duration_ms = static_cast<std::uint32_t>(
                                    std::min<std::uint64_t>(left, kProvisionSliceMs))};
            if (const std::string problem = radio_.advertise(advert, sink_); !problem.empty()) {
                tool::complain("gateway: " + problem);
                // A radio failure does not leave the loop here; it records status 1, and the
                // loop's condition ends it.
                request_stop(1);
            }
            listen_between();
            continue;
        }
        if (const std::string problem = radio_.listen(kListenMs, sink_); !problem.empty()) {
            tool::complain("gateway: " + problem);
            request_stop(1);
        }
    }
    // What is still waiting gets its outcome here, so that its sender is not left without one. The
    // original message text is no longer held, so nothing is quoted.
    while (std::optional<Command> command = queue_.pop())
        refuse(*command, "the gateway stopped before sending it");
    while (std::optional<ProvisionRequest> request = provisioning_.pop())
        refuse(*request, "the gateway stopped before taking it");
    return stop_status_.load();
}

// Only the first stop sets the status, since the exchange succeeds only while it is still -1: a
// stop with 0 followed by a radio failure still returns 0. The interruption cuts short a listen
// that would otherwise run its time.
void Gateway::request_stop(int status) {
    int none = -1;
    stop_status_.compare_exchange_strong(none, status);
    radio_.interrupt();
}

// Takes one command from encoding to its outcome: it is refused if it has expired, cannot be
// encoded or cannot be advertised, and otherwise published as sent, after the wait if it is a
// query with an await time.
void Gateway::send(const Command &command) {
    if (expired(command)) {
        refuse(command, "expired at " + unix_ms_text(command.expires_at_ms) +
                            ", before its turn on the air");
        return;
    }
    // A frame from the site's hub gets this gateway's key: every gateway of
    // the site advertises the same bytes, one sequence number.
    tool::EncodeResult encoded =
        command.frame.empty()
            ? tool::encode_under(options_.key, !command.plain, *command.entry, command.args,
                                 command.mode)
            : tool::with_packets(keyed_frame(command.frame, options_.key, command.plain),
                                 command.mode);
    if (!encoded.value) {
        refuse(command, encoded.error);
        return;
    }
    const tool::Encoded &e = *encoded.value;
    Advert advert;
    advert.linux_packet = e.linux_packet;
    advert.channel_map = tool::channels_for(e);
    advert.duration_ms = command.duration_ms;
    const auto start = std::chrono::system_clock::now();
    // The wait for an answer is measured from here on the steady clock, so time on the air counts
    // towards it: await_ms 3000 with duration_ms 1000 leaves about 2000 ms of listening
    // afterwards.
    const auto steady_start = std::chrono::steady_clock::now();
    answers_.clear();
    // Set before advertising, because the sink is already called during the advertisement and an
    // early answer would otherwise be missed. The old answers are cleared first so that they
    // cannot count for this query.
    awaiting_ = command.await_ms != 0 ? &command.question : nullptr;
    if (const std::string problem = radio_.advertise(advert, sink_); !problem.empty()) {
        // The pointer leads into the caller's command, which is gone once run() moves on, so it is
        // reset on this early return too.
        awaiting_ = nullptr;
        refuse(command, problem);
        return;
    }
    const std::vector<std::string> answers = await_answers(command, steady_start);
    tool::JsonText text;
    if (command.has_id) text.string("id", command.id);
    // Others read outcomes: a scrambled frame's bytes (its zero padding is the
    // network key) are left out, its sequence number given instead.
    tool::add_sent_members(text, {.command = command.entry != nullptr ? command.entry->name : "",
                                  .start = start,
                                  .pkt_mode = e.pkt_mode,
                                  .frame = e.body,
                                  .packet = e.linux_packet,
                                  .duration_ms = command.duration_ms,
                                  .scrambled = !command.plain,
                                  .hide_scrambled = true});
    if (command.await_ms != 0) {
        if (answers.empty()) {
            text.boolean("timeout", true);
        } else {
            // Each answer is already a JSON object as text, so the lines are joined with commas
            // and inserted raw; adding them as strings would escape them.
            std::string list;
            for (const std::string &line : answers)
                list += (list.empty() ? "" : ",") + line;
            text.raw("answers", "[" + list + "]");
        }
    }
    publisher_.publish(topics_.sent, text.done(), false, Delivery::outcome);
}

// Returns at once when nothing is awaited or an answer came during the advertisement. Otherwise it
// listens in slices of at most 200 ms, so 450 ms left become 200, 200 and 50, with the stop status
// and the answers checked between them.
std::vector<std::string> Gateway::await_answers(const Command &command,
                                                std::chrono::steady_clock::time_point start) {
    const auto deadline = start + std::chrono::milliseconds(command.await_ms);
    while (awaiting_ != nullptr && answers_.empty() && stop_status_.load() < 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int ms = static_cast<int>(std::min<std::int64_t>(left.count(), kListenMs));
        if (const std::string problem = radio_.listen(ms, sink_); !problem.empty()) {
            tool::complain("gateway: " + problem);
            request_stop(1);
        }
    }
    awaiting_ = nullptr;
    // The moved-from member has no dependable content, so both users of answers_ clear it before
    // they set awaiting_ again.
    return std::move(answers_);
}

// Publishes the error outcome with whatever is known: a command refused before parsing has no id
// or entry, and both members are then left out.
void Gateway::refuse(const Command &command, const std::string &reason, std::string_view quote) {
    tool::JsonText text;
    if (command.has_id) text.string("id", command.id);
    if (command.entry != nullptr) text.string("command", command.entry->name);
    text.string("time", now_text()).string("reason", reason);
    if (!quote.empty() || reason == "not JSON") text.string("message", quote_of(quote));
    publisher_.publish(topics_.error, text.done(), false, Delivery::outcome);
}

// Runs inside the radio's listen and advertise calls. awaiting_, answers_ and devices_ have no
// lock, so the sink has to be called on the thread that is in run(). The cleaned line is the one
// used for matching, publishing and the retained copy.
void Gateway::heard(const std::string &addr, const std::string &printed) {
    // A device's own key is for the gateway that configures it, not the
    // broker; nor is anything that gives the network key away.
    const std::string line = tool::without_device_key(heard_line(printed, options_.key));
    // Answers beyond the eighth are not kept for the outcome, but they are still published as
    // reports like any other line.
    if (awaiting_ != nullptr && answers_.size() < kMaxAnswers &&
        tool::answers_line(*awaiting_, line))
        answers_.push_back(line);
    publisher_.publish(topics_.report, line, false, Delivery::report);
    // Addresses pushed out by the limit get an empty retained message, which makes the broker drop
    // their copies; otherwise those would stay after devices_ had forgotten them.
    std::vector<std::string> cleared;
    if (devices_.heard(addr, line, steady_ms(), cleared)) {
        publisher_.publish(topics_.device + addr, line, true, Delivery::report);
    }
    for (const std::string &gone : cleared)
        publisher_.publish(topics_.device + gone, {}, true, Delivery::report);
}

// Called on every pass of run() but walks the table at most once a second. Copies are therefore
// cleared a little after forget_after_s, later still when a long advertisement holds up the loop.
void Gateway::forget_quiet_devices() {
    const std::uint64_t now = steady_ms();
    if (now - forgotten_ms_ < 1000) return;
    forgotten_ms_ = now;
    for (const std::string &gone : devices_.forget(now))
        publisher_.publish(topics_.device + gone, {}, true, Delivery::report);
}

} // namespace veltra::gateway

namespace veltra::gateway {

// Mirrors the checks of take() for provisioning requests. The key is checked after parsing, so
// that the refusal can carry the request's id; a retained message is refused unparsed and is named
// by its kind alone.
void Gateway::take_provision(const Received &message, ProvisionRequest::Kind kind) {
    if (message.retained) {
        ProvisionRequest request;
        request.kind = kind;
        refuse(request,
               "retained provisioning requests are refused: one would be taken at every start; "
               "publish them without retain, and clear this one with an empty retained message",
               message.payload);
        return;
    }
    ProvisionMessage parsed = parse_provision_request(message.payload, kind);
    if (!parsed.error.empty()) {
        refuse(parsed.request, parsed.error, message.payload);
        return;
    }
    if (!options_.key_known) {
        refuse(parsed.request, "provisioning gives devices the network key, and this gateway has "
                               "none: start it with --key-file FILE");
        return;
    }
    if (stop_status_.load() >= 0) {
        refuse(parsed.request, "the gateway is stopping");
        return;
    }
    if (!provisioning_.push(parsed.request)) {
        refuse(parsed.request, "too many provisioning requests waiting (" +
                                   std::to_string(ProvisionDesk::kMaxWaiting) + ")");
        return;
    }
    radio_.interrupt();
}

// Listens for joining devices whether or not a window is open. What provisioning_ learns here is
// what configure() later looks up, so a device has to be heard before it can be configured.
void Gateway::hear_asking(const hci::Report &report) {
    // Without the network key there is nothing to give a device.
    if (!options_.key_known) return;
    for (const tool::Asking &asking : provisioning_.hear(report, steady_ms()))
        publisher_.publish(topics_.provision_devices, asking_line(asking, now_text()), false,
                           Delivery::report);
}

// For a listen request this only prepares the frame and opens the window; run() puts the frame on
// the air. The result is published as the window opens, and devices found later are announced by
// hear_asking().
void Gateway::provision(const ProvisionRequest &request) {
    if (request.kind == ProvisionRequest::Kind::configure) {
        configure(request);
        return;
    }
    // The lookup's result is dereferenced directly, so discover_device has to stay in the command
    // table.
    tool::EncodeResult discovery = tool::encode_under(
        options_.key, true, *tool::find_command("discover_device"), tool::discovery_command(), "");
    if (!discovery.value) {
        refuse(request, discovery.error);
        return;
    }
    discovery_ = std::move(*discovery.value);
    // Devices asking since before the window are listed in it too.
    if (const std::string problem = radio_.hear_afresh(); !problem.empty()) {
        refuse(request, problem);
        return;
    }
    // Opened last: from here on run() advertises discovery_, so the frame must be in place, and a
    // failed restart of hearing must not leave a window open.
    provisioning_.listen(request.listen_ms, steady_ms());
    tool::JsonText text;
    if (request.has_id) text.string("id", request.id);
    text.string("request", kind_name(request.kind))
        .string("time", now_text())
        .number("listen_ms", request.listen_ms);
    publisher_.publish(topics_.provision_result, text.done(), false, Delivery::outcome);
}

// The caller clears answers_ and sets awaiting_ beforehand. True only means the radio worked: an
// answer, the timeout and a stop all return it, and the caller looks at answers_ to tell. With a
// timeout of 600 ms it advertises for 500 and listens for up to 200, so it can end shortly after
// the deadline.
bool Gateway::air_until_answered(const tool::Encoded &frame, std::uint32_t timeout_ms,
                                 const ProvisionRequest &request) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (answers_.empty() && stop_status_.load() < 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const Advert advert{.linux_packet = frame.linux_packet,
                            .channel_map = tool::channels_for(frame),
                            .duration_ms = static_cast<std::uint32_t>(
                                std::min<std::int64_t>(left.count(), kProvisionSliceMs))};
        if (const std::string problem = radio_.advertise(advert, sink_); !problem.empty()) {
            // awaiting_ points to a local of configure(), which returns right after this, so it is
            // reset before that local goes.
            awaiting_ = nullptr;
            refuse(request, problem);
            return false;
        }
        if (answers_.empty() && std::chrono::steady_clock::now() < deadline) listen_between();
    }
    return true;
}

// A failure is not returned to the caller; it becomes a stop with status 1, which the callers'
// loops and run() see in stop_status_.
void Gateway::listen_between() {
    // A controller that cannot scan while it advertises hears in between.
    if (const std::string problem = radio_.listen(kListenMs, sink_); !problem.empty()) {
        tool::complain("gateway: " + problem);
        request_stop(1);
    }
}

// Gives a device that was heard asking its address and the network key, then queries that address
// to confirm it. It holds run() until done, so commands wait meanwhile. Each way out publishes one
// result, either a refusal or the final outcome with its confirmed member.
void Gateway::configure(const ProvisionRequest &request) {
    const tool::Asking *heard = provisioning_.asking(request.did, steady_ms());
    if (heard == nullptr) {
        refuse(request, "the device " + request.did +
                            " has not been heard asking to join: publish on provision/request "
                            "and wait for it on provision/devices");
        return;
    }
    // The table changes while the frames are on the air.
    const tool::Asking device = *heard;
    // These frames are scrambled whatever the plain option says, as they are part of handing out
    // the key.
    const auto encoded = [this](const tool::Args &args) {
        return tool::encode_under(options_.key, true, *args.command, args, "");
    };
    tool::NetworkBook &book = provisioning_.book();
    // An address given to this device before may be given again: a retry.
    const auto taken = [&](std::uint16_t addr) {
        return book.in_use(addr) && provisioning_.given(request.did) != addr;
    };
    const auto refuse_taken = [&](std::uint16_t addr) {
        refuse(request, "the address " + tool::device_address_text(addr) +
                            " is in use: a device answered from it, or it was given to another");
    };
    // A requested address that is already known to be taken is refused before any time is spent on
    // the survey.
    if (request.addr != 0 && taken(request.addr)) {
        refuse_taken(request.addr);
        return;
    }
    if (request.survey_ms > 0) {
        const tool::EncodeResult survey = encoded(tool::survey_command());
        if (!survey.value) {
            refuse(request, survey.error);
            return;
        }
        const Advert advert{.linux_packet = survey.value->linux_packet,
                            .channel_map = tool::channels_for(*survey.value),
                            .duration_ms = request.survey_ms};
        if (const std::string problem = radio_.advertise(advert, sink_); !problem.empty()) {
            refuse(request, problem);
            return;
        }
        // Gives answers to the survey a chance to arrive before an address is chosen.
        listen_between();
    }
    // Decided only after the survey, because reports heard during it can show more addresses in
    // use. For the same reason a requested address is checked a second time.
    std::uint16_t addr = request.addr;
    if (addr == 0) {
        const std::optional<std::uint16_t> free = book.next_free(request.range);
        if (!free) {
            refuse(request, "no free address left in " +
                                tool::device_address_text(request.range.first) + "-" +
                                tool::device_address_text(request.range.last));
            return;
        }
        addr = *free;
    } else if (taken(addr)) {
        refuse_taken(addr);
        return;
    }
    // Recorded before the frame goes out, since the device may take the address even if no
    // confirmation is heard. The address stays given when a later step fails, and a retry naming
    // the same device and address passes taken().
    book.give(addr);
    provisioning_.gave(request.did, addr);
    // Its payload carries the network key, scrambled with the device's own.
    const tool::EncodeResult config = encoded(tool::configuration_command(device, addr));
    const tool::Args query = tool::confirmation_query(addr);
    // Both frames are encoded before either is advertised, so an encoding error stops the exchange
    // before the device is told anything.
    const tool::EncodeResult asked = encoded(query);
    if (!config.value || !asked.value) {
        refuse(request, !config.value ? config.error : asked.error);
        return;
    }
    const Advert advert{.linux_packet = config.value->linux_packet,
                        .channel_map = tool::channels_for(*config.value),
                        .duration_ms = kConfigureMs};
    if (const std::string problem = radio_.advertise(advert, sink_); !problem.empty()) {
        refuse(request, problem);
        return;
    }
    const tool::Question question = *tool::question_of(query);
    // Collecting starts only after the configuration frame has been on the air, so the answers are
    // those to the confirming query. question has to live until awaiting_ is reset below.
    answers_.clear();
    awaiting_ = &question;
    if (!air_until_answered(*asked.value, request.confirm_ms, request)) return;
    awaiting_ = nullptr;
    // Without an answer the request still ends in a result, with confirmed false and answer null;
    // the device is then not marked as joined.
    const bool confirmed = !answers_.empty();
    if (confirmed) provisioning_.joined(request.did);
    tool::JsonText text;
    if (request.has_id) text.string("id", request.id);
    text.string("request", kind_name(request.kind))
        .string("time", now_text())
        .string("did", request.did)
        .number("addr", addr)
        .boolean("confirmed", confirmed)
        .raw("answer", confirmed ? answers_.front() : "null");
    answers_.clear();
    publisher_.publish(topics_.provision_result, text.done(), false, Delivery::outcome);
}

// Refusals go to the same topic as successful results; the reason member, which the successful
// ones do not have, tells them apart.
void Gateway::refuse(const ProvisionRequest &request, const std::string &reason,
                     std::string_view quote) {
    tool::JsonText text;
    if (request.has_id) text.string("id", request.id);
    text.string("request", kind_name(request.kind))
        .string("time", now_text())
        .string("reason", reason);
    // The id names the request; without one, its start does.
    if (!request.has_id && (!quote.empty() || reason == "not JSON"))
        text.string("message", quote_of(quote));
    publisher_.publish(topics_.provision_result, text.done(), false, Delivery::outcome);
}

} // namespace veltra::gateway
