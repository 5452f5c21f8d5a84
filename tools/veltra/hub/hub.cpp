/*
 * Joins the gateways of one site over a message broker: it merges their copies of heard frames
 * into one report, keeps the state of the nodes, and turns commands into frames for the gateways
 * to advertise. Messages enter through on_message(), which sorts them by topic kind and feeds the
 * merger, node table, tracker, lease and provisioning relay; tick(), which run() calls in a loop,
 * publishes what has come due. Both work under mutex_, and the private helpers that touch shared
 * state rely on their caller holding it. tick() sets role_ from the lease, and the role decides
 * whether commands are taken, kept for later or left to another hub. start() comes before run(),
 * since it sets the key that decoding uses and opens the link.
 */
#include "hub.hpp"

#include "capture.hpp"
#include "capture_time.hpp"
#include "encode.hpp"
#include "exit_status.hpp"
#include "gateway/command_message.hpp"
#include "gateway/gateway.hpp"
#include "gateway/heard_line.hpp"
#include "gateway/site_frame.hpp"
#include "hex.hpp"
#include "json_text.hpp"
#include "streams.hpp"

#include <veltra/hxjson.h>
#include <veltra/veltra.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/random.h>
#include <thread>

namespace veltra::hub {

namespace {

// The pause between two ticks, so claims, merged frames, timeouts and a requested stop are noticed
// up to about this much late.
constexpr milliseconds kTick{20};
// How long the last outcomes and "offline" may take to reach the broker.
constexpr int kFinishMs = 3000;
// Frames held while their copies are gathered: far more than a site's
// devices send within the window.
constexpr std::size_t kFrameLimit = 8192;
// Commands awaiting their gateways' outcomes, and commands taken while the
// hub still listens for a leader.
constexpr std::size_t kCommandLimit = 1024;
// A command beyond this many is refused with a request to try again, not silently dropped.
constexpr std::size_t kEarlyLimit = 256;
// Queries awaiting answers: no more than one gateway holds in its queue.
const std::size_t kAwaitLimit = gateway::GatewayOptions{}.queue_limit;
// Gateway ids come from topics anyone may publish on: a bound on how many
// the hub keeps.
constexpr std::size_t kGatewayLimit = 1024;
// The JSON report type of what devices say about themselves; the others are
// commands heard from whoever sent them.
constexpr int kDeviceReport = 3;

// Deletes a whole tree from its root. Items and strings looked up in the tree belong to it, so
// they must not outlive the Tree.
struct DeleteTree {
    void operator()(HXJSON *tree) const { HXJSON_Delete(tree); }
};
using Tree = std::unique_ptr<HXJSON, DeleteTree>;

struct FreeText {
    void operator()(char *text) const { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// Returns null unless the payload is one JSON object and nothing else. Text over the command size
// limit is turned away before it is copied or parsed.
Tree parse_json(std::string_view payload) {
    if (payload.size() > gateway::kMaxCommandMessage) return nullptr;
    const std::string text(payload);
    const char *end = nullptr;
    Tree root(HXJSON_ParseWithOpts(text.c_str(), &end, 1));
    // A payload may hold a zero byte, which ends the C string early. The parse then stops short of
    // the real end, and this comparison rejects the message instead of accepting its first part.
    if (root == nullptr || end != text.c_str() + text.size() ||
        (root->type & 0xFF) != HXJSON_Object) {
        return nullptr;
    }
    return root;
}

// Null when the member is missing or is not a string, so callers need no type check. The pointer
// is into the tree and is valid only while the tree lives.
const char *string_member(const HXJSON *root, const char *name) {
    const HXJSON *item = HXJSON_GetObjectItem(root, name);
    return item != nullptr && (item->type & 0xFF) == HXJSON_String ? item->valuestring : nullptr;
}

// Null when the member is missing or is no number, which lets callers tell an absent value from 0.
const HXJSON *number_member(const HXJSON *root, const char *name) {
    const HXJSON *item = HXJSON_GetObjectItem(root, name);
    return item != nullptr && (item->type & 0xFF) == HXJSON_Number ? item : nullptr;
}

std::string now_text() {
    return tool::capture_time(hci::btsnoop_time(std::chrono::system_clock::now()));
}

// Unique to this run of this hub, so that two hubs of one id tell each
// other apart.
std::string new_instance() {
    std::uint64_t bits = 0;
    // With no random bytes to be had, the clock count stands in, so an id is still made.
    if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        bits = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    }
    // Sixteen hex digits and the closing zero: a value of 255 becomes 00000000000000ff, so the
    // length is the same for every id.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

std::uint64_t system_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// Starts from a gateway's topics for the site, then puts in the hub's own status topic and
// subscriptions, so the hub can use the same link class as the gateways.
gateway::Topics link_topics(const SiteTopics &topics) {
    gateway::Topics link(topics.site());
    link.status = topics.status();
    link.subscriptions = topics.subscriptions();
    return link;
}

// Finds the parameter that callers know as "addr". On success index is its place among the
// parameters, which is also its place in the parsed argument values; on null, index equals the
// number of parameters and must not be used.
const tool::Param *addr_param(const tool::Command &entry, std::size_t &index) {
    const auto params = entry.params();
    for (index = 0; index < params.size(); ++index) {
        if (params[index].caller_facing() && gateway::member_name(params[index]) == "addr") {
            return &params[index];
        }
    }
    return nullptr;
}

} // namespace

// new_instance() is called afresh for the lease, the tracker and the provisioning relay, so each
// gets a different value. The prefixes given to the last two set their ids apart from those of
// another hub or an earlier run.
Hub::Hub(const HubOptions &options)
    : options_(options), topics_(options.site, options.id), link_topics_(link_topics(topics_)),
      link_("hub-" + options.site + "-" + options.id, link_topics_, options.broker),
      merger_(options.timing.gather, options.timing.window, kFrameLimit),
      nodes_(options.timing.route),
      lease_(options.id, new_instance(), system_ms(), Clock::now(), options.timing.lease),
      tracker_("hub:" + options.id + ":" + new_instance() + ":", kCommandLimit, kAwaitLimit,
               options.timing.grace),
      provisioning_(topics_, "hub:" + options.id + ":" + new_instance() + ":provision:",
                    options.timing.grace) {
    if (options.home_assistant) {
        home_assistant_ =
            std::make_unique<home_assistant::HomeAssistant>(*options.home_assistant, link_);
        home_assistant_->await_role();
        std::vector<std::string> &filters = link_topics_.subscriptions;
        for (std::string &filter : home_assistant_->subscriptions()) {
            // Home Assistant's filters join the hub's own list, and one that is already there is
            // not added twice.
            if (std::find(filters.begin(), filters.end(), filter) == filters.end())
                filters.push_back(std::move(filter));
        }
    }
}

// Sets up the codec before the link, because a message may arrive as soon as the link is up. The
// second callback turns a failure of the link into a stop with status 1, which run() sees on its
// next pass.
std::string Hub::start() {
    // Reports are decoded with the key from the start, before any command.
    veltra_variable_init(options_.key.data(), options_.plain ? 0 : 1);
    return link_.start([this](const gateway::Received &message) { on_message(message); },
                       [this](const std::string &reason) {
                           tool::complain("hub: " + reason);
                           request_stop(1);
                       });
}

// The first request wins: after request_stop(0), a later request_stop(1) changes nothing. -1 means
// still running, so a status must be 0 or more to end run(). It takes no lock and may be called
// from another thread.
void Hub::request_stop(int status) {
    int none = -1;
    stop_status_.compare_exchange_strong(none, status);
}

// Ticks until a stop is requested, then answers everything still open and waits for the link to
// send it. Returns the requested status, unless outcomes were lost.
int Hub::run() {
    while (stop_status_.load() < 0) {
        tick(Clock::now());
        std::this_thread::sleep_for(kTick);
    }
    {
        const std::lock_guard lock(mutex_);
        // Every command taken gets its outcome, with what is known now.
        publish_outcomes(tracker_.stopped());
        publish(provisioning_.stopped());
        // Commands still queued here were never handed to the tracker, so its stopped() cannot
        // report them and they are refused one by one.
        for (const auto &[about, payload] : early_commands_)
            refuse(payload, about.addr, "the hub stopped before taking it");
        early_commands_.clear();
    }
    // Runs after the lock is released: the wait may last the full 3000 ms, and holding mutex_ that
    // long would block on_message(). Lost outcomes replace even a requested status of 0 with
    // failure.
    if (const std::size_t lost = link_.finish(kFinishMs); lost > 0) {
        tool::complain("hub: " + std::to_string(lost) +
                       " outcomes could not be published: the broker was away");
        return tool::kFailure;
    }
    return stop_status_.load();
}

// Handles one message from the broker under mutex_, so it never overlaps a tick. Most kinds only
// update state here, and the results go out from a later tick; refusals and commands taken while
// leading are published at once.
void Hub::on_message(const gateway::Received &message) {
    const std::string_view payload = message.payload;
    const SiteTopics::About about = topics_.about(message.topic);
    const Clock::time_point now = Clock::now();
    const std::lock_guard lock(mutex_);
    // Only new ids are turned away: with 1024 gateways known, message number one from another is
    // dropped whole, while the known ones carry on. The check stands before the switch because the
    // cases below add to gateways_ without looking at its size.
    if (!about.gateway.empty() && gateways_.count(about.gateway) == 0 &&
        gateways_.size() >= kGatewayLimit) {
        return;
    }
    switch (about.kind) {
    case SiteTopics::Kind::gateway_report: {
        // Comes before parsing, so even a report that cannot be read shows that its gateway is up.
        gateway_seen(about.gateway);
        const Tree root = parse_json(payload);
        // A frame under the network key comes keyless; what holds no key
        // of the site's comes as heard; withheld frames have no bytes.
        const char *frame = root == nullptr ? nullptr : string_member(root.get(), "frame");
        const char *data = root == nullptr ? nullptr : string_member(root.get(), "data");
        const HXJSON *rssi = root == nullptr ? nullptr : number_member(root.get(), "rssi");
        if (frame != nullptr || data != nullptr) {
            // Only stored here. Copies of one frame from several gateways are gathered by the
            // merger, and tick() collects the result. "frame" is preferred when both members are
            // present, and the flag beside it later picks the decoder.
            merger_.offer({frame != nullptr, frame != nullptr ? frame : data}, about.gateway,
                          rssi == nullptr ? kNoRssi : rssi->valueint, now);
        }
        // Answers are the gateways' own lines, as a gateway's await gives them.
        if (root != nullptr) tracker_.heard(std::string(payload));
        break;
    }
    case SiteTopics::Kind::gateway_status: {
        GatewayState &state = gateways_[about.gateway];
        // Any payload other than exactly "online" counts as offline, an empty one included.
        const bool online = payload == "online";
        // Only a flip asks for a new health message; a repeated status just refreshes the time
        // last heard.
        if (state.online != online) health_changed_ = true;
        state.online = online;
        state.last_heard = now_text();
        break;
    }
    case SiteTopics::Kind::gateway_sent:
    case SiteTopics::Kind::gateway_error:
        gateway_seen(about.gateway);
        gateway_outcome(about.gateway, about.kind == SiteTopics::Kind::gateway_sent, payload);
        break;
    case SiteTopics::Kind::node_state:
        // The hub's own retained node states come back this way, which refills the node table
        // after a restart. An empty payload is a cleared state and holds nothing to restore.
        if (about.addr >= 0 && !payload.empty()) {
            nodes_.restore(static_cast<unsigned>(about.addr), std::string(payload), now);
        }
        break;
    case SiteTopics::Kind::claim:
        // Claims are heard in every role, since the lease needs them to tell who leads.
        lease_.heard(std::string(payload), now);
        break;
    case SiteTopics::Kind::node_send:
    case SiteTopics::Kind::site_send:
        if (message.retained) {
            // An empty retained message only clears the one before it.
            if (!payload.empty() && role_ == SiteLease::Role::leading) {
                refuse(std::string(payload), about.addr,
                       "retained commands are refused: one would go on the air at every start");
            }
        } else if (role_ == SiteLease::Role::leading) {
            take_command(about, std::string(payload), now);
        } else if (role_ == SiteLease::Role::listening) {
            // Taken once this hub knows whether it leads.
            if (early_commands_.size() < kEarlyLimit) {
                // The topic details are kept with the payload, because the node address may be in
                // the topic alone. tick() takes or drops the queue once the role is known.
                early_commands_.emplace_back(about, std::string(payload));
            } else {
                refuse(std::string(payload), about.addr, "the hub is starting; try again");
            }
        }
        // A hub standing by leaves the command to the one that leads.
        break;
    case SiteTopics::Kind::provision_request:
    case SiteTopics::Kind::provision_configure:
    case SiteTopics::Kind::gateway_provision_devices:
    case SiteTopics::Kind::gateway_provision_result:
        provision_message(about, message, now);
        break;
    case SiteTopics::Kind::none:
        break;
    }
    // Home Assistant sees each message that passed the gateway limit, whatever its kind, after the
    // hub has dealt with it and still under mutex_.
    if (home_assistant_) home_assistant_->take(message.topic, payload, message.retained);
}

// Serves both directions: gateways' findings and results going up, and callers' requests going
// down. Requests reach the relay only while this hub leads.
void Hub::provision_message(const SiteTopics::About &about, const gateway::Received &message,
                            Clock::time_point now) {
    const std::string_view payload = message.payload;
    const bool leading = role_ == SiteLease::Role::leading;
    switch (about.kind) {
    case SiteTopics::Kind::gateway_provision_devices: {
        gateway_seen(about.gateway);
        // The relay is told of the device in every role, but the listing is published only by the
        // leader, so two hubs do not both announce it.
        const std::vector<Publication> listed = provisioning_.device(about.gateway, payload, now);
        if (leading) publish(listed);
        break;
    }
    case SiteTopics::Kind::gateway_provision_result:
        gateway_seen(about.gateway);
        // Unlike device listings, whatever the relay makes of a result is published in any role.
        publish(provisioning_.result(about.gateway, payload));
        break;
    default: {
        const auto kind = about.kind == SiteTopics::Kind::provision_configure
                              ? ProvisionRelay::Kind::configure
                              : ProvisionRelay::Kind::listen;
        // An empty message is no request, and a hub standing by leaves it
        // to the one that leads.
        if (payload.empty() || role_ == SiteLease::Role::standing_by) break;
        if (message.retained) {
            if (leading) {
                publish({provisioning_.refusal(
                    kind, payload,
                    "retained requests are refused: one would be taken at every start")});
            }
        } else if (!leading) {
            // While the role is still open a request is refused at once; it is not queued as early
            // commands are.
            publish({provisioning_.refusal(kind, payload, "the hub is starting; try again")});
        } else {
            publish(provisioning_.request(kind, payload, online_gateways(), now));
        }
        break;
    }
    }
}

// Nothing sent through here is retained. The outcome flag picks the delivery class, so answers go
// out as outcomes and the rest as reports.
void Hub::publish(const std::vector<Publication> &publications) {
    for (const Publication &p : publications) {
        link_.publish(p.topic, p.payload, false,
                      p.outcome ? gateway::Delivery::outcome : gateway::Delivery::report);
    }
}

// Creates the entry for a gateway not seen before, so callers must have passed the limit check in
// on_message().
void Hub::gateway_seen(const std::string &gateway) {
    GatewayState &state = gateways_[gateway];
    if (!state.online) health_changed_ = true;
    // What it publishes shows it is up, even where its retained status
    // never reached this broker node.
    state.online = true;
    state.last_heard = now_text();
}

std::set<std::string> Hub::online_gateways() const {
    std::set<std::string> online;
    for (const auto &[id, state] : gateways_) {
        if (state.online) online.insert(id);
    }
    return online;
}

// Matches a gateway's answer to a handed-out command by the packet id that take_command() put in
// the frame message. Answers that cannot be read or have no id are ignored, and a missing reason
// is passed on as empty text.
void Hub::gateway_outcome(const std::string &gateway, bool sent, std::string_view payload) {
    const Tree root = parse_json(payload);
    if (root == nullptr) return;
    const char *id = string_member(root.get(), "id");
    if (id == nullptr) return;
    const char *reason = string_member(root.get(), "reason");
    tracker_.answered(id, gateway, sent, reason == nullptr ? "" : reason);
}

// Builds the error from the caller's raw payload, so even text that is not JSON gets an answer,
// with just the time and the reason. The id and command are copied over where they can be read, to
// let the sender match the refusal; a negative addr is left out.
void Hub::refuse(const std::string &payload, int addr, const std::string &reason) {
    const Tree root = parse_json(payload);
    tool::JsonText text;
    if (const char *id = root == nullptr ? nullptr : string_member(root.get(), "id")) {
        text.string("id", id);
    }
    if (const char *command = root == nullptr ? nullptr : string_member(root.get(), "command")) {
        text.string("command", command);
    }
    if (addr >= 0) text.number("addr", addr);
    text.string("time", now_text()).string("reason", reason);
    link_.publish(topics_.error(), text.done(), false, gateway::Delivery::outcome);
}

// Checks a command, encodes it once, registers it with the tracker and sends the frame to the
// gateways. Each check that fails refuses the command and returns before anything has gone to a
// gateway. Refusals quote the original payload, not the copy with the address added.
void Hub::take_command(const SiteTopics::About &about, const std::string &payload,
                       Clock::time_point now) {
    if (about.kind == SiteTopics::Kind::node_send && about.addr < 0) {
        refuse(payload, -1, "the topic names no node: its level is an address from 0 to 4095");
        return;
    }
    std::string message = payload;
    const Tree root = parse_json(payload);
    if (root != nullptr && HXJSON_GetObjectItem(root.get(), "frame") != nullptr) {
        refuse(payload, about.addr, "the hub takes commands, and frames them itself");
        return;
    }
    // A node's topic names the device: its address goes in, unless the
    // command names one, which must then be the same.
    if (root != nullptr && about.addr >= 0 && HXJSON_GetObjectItem(root.get(), "addr") == nullptr) {
        // For example, {"command":"x"} on the topic of node 12 becomes {"command":"x","addr":12}
        // before it is parsed.
        HXJSON_AddItemToObject(root.get(), "addr", HXJSON_CreateNumber(about.addr));
        const Text printed(HXJSON_PrintUnformatted(root.get()));
        if (printed != nullptr) message = printed.get();
    }
    gateway::CommandMessage parsed =
        gateway::parse_command(message, {.duration_ms = options_.duration_ms,
                                         .plain = options_.plain,
                                         .key_known = options_.key_known});
    if (!parsed.error.empty()) {
        refuse(payload, about.addr, parsed.error);
        return;
    }
    gateway::Command &command = parsed.command;
    if (about.addr >= 0) {
        std::size_t index = 0;
        // Even with an address given by the topic, a command without such a parameter cannot be
        // aimed at one node, so it is refused rather than sent to more devices than the topic
        // names.
        if (addr_param(*command.entry, index) == nullptr) {
            refuse(payload, about.addr,
                   std::string(command.entry->name) + " addresses no single device; send it on " +
                       topics_.send());
            return;
        }
        // With 13 in the message and 12 in the topic the command is refused, since neither can be
        // taken as the one meant.
        if (command.args.values[index].number != static_cast<std::uint64_t>(about.addr)) {
            refuse(payload, about.addr, "addr differs from the node the topic names");
            return;
        }
    }
    // Once, here, and unscrambled: every gateway scrambles it with its own
    // key and advertises the same bytes, one sequence number.
    const tool::EncodeResult encoded =
        tool::encode_under(options_.key, false, *command.entry, command.args, command.mode);
    if (!encoded.value) {
        refuse(payload, about.addr, encoded.error);
        return;
    }
    const tool::Encoded &e = *encoded.value;
    // Checked before the tracker learns of the command, so a frame that cannot go out keyless
    // leaves no entry waiting for outcomes.
    if (const std::string problem = gateway::keyless_frame_problem(gateway::keyless_frame(e.body));
        !problem.empty()) {
        refuse(payload, about.addr, problem);
        return;
    }
    // The route is empty for a command on the site's topic, and also when the node table offers
    // none. Both cases then go to all gateways.
    const std::vector<std::string> route =
        about.addr >= 0 ? nodes_.route(static_cast<unsigned>(about.addr), online_gateways(), now)
                        : std::vector<std::string>{};
    HandedCommand handed;
    handed.id = command.id;
    handed.has_id = command.has_id;
    handed.command = std::string(command.entry->name);
    handed.addr = about.addr;
    handed.time = now_text();
    handed.mode = tool::kModes[e.pkt_mode];
    handed.scrambled = !command.plain;
    handed.seq = e.body[1];
    // Bytes are recorded only for plain commands. For others the gateways scramble the frame, so
    // what is held here is not what goes on the air.
    if (command.plain) {
        handed.frame = tool::to_hex(e.body);
        handed.packet = tool::to_hex(e.linux_packet);
    }
    handed.duration_ms = command.duration_ms;
    // The gateways whose outcomes the tracker expects. Without a route these are the ones online
    // now, although the message goes to a topic that all of them share.
    handed.gateways =
        route.empty() ? online_gateways() : std::set<std::string>(route.begin(), route.end());
    // The hub hears every gateway's reports: it waits for the answer
    // itself, and the gateways just advertise.
    handed.await_ms = command.await_ms;
    handed.question = command.question;
    // Copied out first, because handed is moved into the tracker below and must not be read
    // afterwards.
    const std::uint32_t duration = handed.duration_ms;
    const std::string mode = handed.mode;
    const std::string frame = tool::to_hex(gateway::keyless_frame(e.body));
    // Registered before publishing, so the packet id is known to the tracker before a gateway can
    // answer, and a refusal here means that nothing was sent.
    const CommandTracker::HandOut handout = tracker_.hand_out(std::move(handed), now);
    if (!handout.refusal.empty()) {
        refuse(payload, about.addr, handout.refusal);
        return;
    }
    tool::JsonText frame_message;
    // This is the tracker's id, not the caller's. Gateways return it in their outcomes, and it
    // stays distinct even when callers reuse an id or give none.
    frame_message.string("id", handout.packet_id)
        .string("frame", frame)
        .string("mode", mode)
        .number("duration_ms", duration);
    if (command.plain) frame_message.boolean("plain", true);
    const std::string frame_text = frame_message.done();
    // One message on the shared topic replaces one per gateway; the loop below then has nothing to
    // do.
    if (route.empty()) {
        link_.publish(topics_.all_gateways_send(), frame_text, false, gateway::Delivery::outcome);
    }
    for (const std::string &gateway : route)
        link_.publish(topics_.gateway_send(gateway), frame_text, false, gateway::Delivery::outcome);
}

// Does the work that depends on time, in a fixed order: the claim and role come first, so the rest
// of the tick acts on the current role, and health comes last, so it counts the nodes heard in
// this same tick.
void Hub::tick(Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (const std::string claim = lease_.claim_due(now); !claim.empty()) {
        link_.publish(topics_.claim(), claim, false, gateway::Delivery::report);
    }
    const SiteLease::Role role = lease_.role(now);
    if (role != role_) {
        if (role == SiteLease::Role::leading) {
            tool::complain("hub: " + options_.id + " leads site " + options_.site);
            // Makes a new leader publish health in this tick, without waiting for the interval to
            // pass.
            health_changed_ = true;
        } else if (role == SiteLease::Role::standing_by) {
            tool::complain("hub: " + lease_.leader(now) + " leads site " + options_.site + "; " +
                           options_.id + " stands by");
        }
        role_ = role;
        // Called on each change of role, so losing the lead switches Home Assistant off just as
        // gaining it switches it on.
        if (home_assistant_) home_assistant_->set_active(role == SiteLease::Role::leading);
    }
    const bool leading = role_ == SiteLease::Role::leading;
    if (role_ != SiteLease::Role::listening) {
        std::deque<std::pair<SiteTopics::About, std::string>> early;
        // Empties the queue in one step once the role is known. A leader takes the commands in the
        // order they came; a hub standing by drops them without an answer, because the leading hub
        // answers them.
        early.swap(early_commands_);
        for (const auto &[about, payload] : early) {
            if (leading) take_command(about, payload, now);
        }
    }
    // Done in every role: a hub standing by keeps its node table current and so can take over with
    // routes and states at hand.
    for (const MergedFrame &frame : merger_.due(now))
        report_frame(frame, leading, now);
    publish_outcomes(tracker_.finished(now));
    publish(provisioning_.due(now));
    // health_changed_ is cleared only after publishing, so a change noticed while not leading is
    // kept until this hub leads.
    if (leading && (health_changed_ || now - last_health_ >= options_.timing.health_every)) {
        publish_health();
        health_changed_ = false;
        last_health_ = now;
    }
}

// Decodes one merged frame, updates the node table and, when leading, publishes the report. Frames
// that are not device reports with a valid address and subType end here.
void Hub::report_frame(const MergedFrame &frame, bool leading, Clock::time_point now) {
    const tool::Parsed<tool::Bytes> bytes = tool::parse_hex(frame.frame.hex);
    if (!bytes || bytes.value->empty()) return;
    // A keyless frame has its own decoder; the other kind goes through the library, which uses the
    // key set in start().
    const tool::Report text =
        frame.frame.keyless ? gateway::keyless_frame_report(*bytes.value)
                            : tool::Report(veltra_upload_parse(
                                  bytes.value->data(), static_cast<int>(bytes.value->size())));
    const Tree report(text == nullptr ? nullptr : HXJSON_Parse(text.get()));
    const HXJSON *type = report == nullptr ? nullptr : number_member(report.get(), "type");
    const HXJSON *addr = report == nullptr ? nullptr : number_member(report.get(), "addr");
    const HXJSON *kind = report == nullptr ? nullptr : number_member(report.get(), "subType");
    if (report == nullptr) {
        // Counts only frames that gave no readable report. Bad hex and reports of other types are
        // passed over without being counted.
        ++undecoded_;
        return;
    }
    if (type == nullptr || type->valueint != kDeviceReport || addr == nullptr || kind == nullptr ||
        addr->valueint < 0 || addr->valueint > static_cast<int>(kMaxNodeAddress)) {
        return;
    }
    const auto node = static_cast<unsigned>(addr->valueint);
    const Text normalised(HXJSON_PrintUnformatted(report.get()));
    if (normalised == nullptr) return;
    const std::string time = now_text();
    // Comes before the role check, so the table learns from the frame even when nothing is
    // published.
    const bool changed = nodes_.heard(node, std::to_string(kind->valueint), normalised.get(),
                                      frame.gateways, time, now);
    if (!leading) return;
    // Sent for each report and not retained, so a listener sees repeats as well, with the gateways
    // that heard them.
    link_.publish(topics_.node_heard(node),
                  tool::JsonText()
                      .number("addr", node)
                      .string("time", time)
                      .raw("gateways", hearings_json(frame.gateways))
                      .raw("report", normalised.get())
                      .done(),
                  false, gateway::Delivery::report);
    // The state goes out only when it changed, and retained, so that late subscribers get it and a
    // restarted hub can restore it.
    if (changed) {
        link_.publish(topics_.node_state(node), nodes_.state_json(node), true,
                      gateway::Delivery::outcome);
    }
}

// The tracker has already written the JSON; only the topic is chosen here, by whether the command
// was sent.
void Hub::publish_outcomes(const std::vector<Outcome> &outcomes) {
    for (const Outcome &o : outcomes) {
        link_.publish(o.sent ? topics_.sent() : topics_.error(), o.json, false,
                      gateway::Delivery::outcome);
    }
}

void Hub::publish_health() {
    std::string gateways = "[";
    std::size_t online = 0;
    for (const auto &[id, state] : gateways_) {
        // The text starts as "[" with size 1, so the first entry gets no comma and later ones do.
        // With no gateways the result is "[]".
        if (gateways.size() > 1) gateways += ",";
        gateways += tool::JsonText()
                        .string("id", id)
                        .boolean("online", state.online)
                        .string("last_heard", state.last_heard)
                        .done();
        online += state.online ? 1 : 0;
    }
    gateways += "]";
    // Retained, so whoever subscribes later sees the last health at once. Gateways that are
    // offline stay in the list with the time they were last heard; only the online ones are
    // counted.
    link_.publish(topics_.health(),
                  tool::JsonText()
                      .string("hub", options_.id)
                      .string("time", now_text())
                      .number("gateways_online", static_cast<std::int64_t>(online))
                      .raw("gateways", gateways)
                      .number("nodes", static_cast<std::int64_t>(nodes_.size()))
                      .done(),
                  true, gateway::Delivery::outcome);
}

} // namespace veltra::hub
