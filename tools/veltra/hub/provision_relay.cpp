/*
 * Passes provisioning requests from a site's clients to its gateways and matches the answers by
 * ids of the hub's own. request() stores a Pending under such an id, and result(), due() or
 * stopped() removes it when it makes the outcome, which is what keeps that outcome single.
 * device() records which gateway hears each did best, and a configure is refused until that record
 * exists. The methods return the messages to publish and send nothing themselves. They take no
 * lock: the Hub guards the relay with its mutex.
 */
#include "provision_relay.hpp"

#include "capture.hpp"
#include "capture_time.hpp"
#include "gateway/command_message.hpp"
#include "gateway/provision_desk.hpp"
#include "json_text.hpp"

#include <veltra/hxjson.h>

#include <cstdlib>
#include <memory>

namespace veltra::hub {

namespace {

// Dids kept with the gateway that heard them best: far more than a site
// provisions at once (each gateway keeps 32).
constexpr std::size_t kAskingLimit = 1024;
// A device heard asking this long ago no longer chooses its gateway.
constexpr std::chrono::minutes kAskingFor{10};
// What a configure takes besides its survey and its confirmation: the
// configuration frame's second on the air.
constexpr milliseconds kConfigureMs{1000};

// For text from HXJSON_PrintUnformatted, which the caller must release with free().
struct FreeText {
    void operator()(char *text) const { std::free(text); }
};

std::string now_text() {
    return tool::capture_time(hci::btsnoop_time(std::chrono::system_clock::now()));
}

// Null when the member is missing or is not a string. The text belongs to the tree, so it must not
// be used after the tree or that member is deleted.
const char *string_member(const HXJSON *root, const char *name) {
    const HXJSON *item = HXJSON_GetObjectItem(root, name);
    return item != nullptr && (item->type & 0xFF) == HXJSON_String ? item->valuestring : nullptr;
}

} // namespace

// The topics are held by reference and must outlive the relay.
ProvisionRelay::ProvisionRelay(const SiteTopics &topics, std::string prefix, milliseconds grace)
    : topics_(topics), prefix_(std::move(prefix)), grace_(grace) {}

// The Pending here only carries the kind and the client's id to refused(); it never enters
// pending_. A payload that is no JSON object gives a refusal without an id.
Publication ProvisionRelay::refusal(Kind kind, std::string_view payload,
                                    const std::string &reason) const {
    std::string error;
    const gateway::JsonTree root = gateway::message_object(payload, error);
    Pending p;
    p.kind = kind;
    if (const char *id = root == nullptr ? nullptr : string_member(root.get(), "id")) {
        p.id = id;
        p.has_id = true;
    }
    return refused(p, reason);
}

Publication ProvisionRelay::refused(const Pending &p, const std::string &reason) const {
    tool::JsonText text;
    // An absent id is left out and not sent as an empty string, so a client that gave none sees
    // none.
    if (p.has_id) text.string("id", p.id);
    text.string("request", gateway::kind_name(p.kind))
        .string("time", now_text())
        .string("reason", reason);
    return {topics_.provision_result(), text.done()};
}

// The client's request as the gateway takes it: the hub's id in place of
// the client's, every other member as the client wrote it.
std::string ProvisionRelay::forwarded(std::string_view payload, const std::string &id) const {
    // request() calls this only after the parser has accepted the payload, so the tree is used
    // without a null check. The old id is deleted first because adding alone would leave two
    // members of that name.
    std::string error;
    const gateway::JsonTree root = gateway::message_object(payload, error);
    HXJSON_DeleteItemFromObject(root.get(), "id");
    HXJSON_AddItemToObject(root.get(), "id", HXJSON_CreateString(id.c_str()));
    const std::unique_ptr<char, FreeText> text(HXJSON_PrintUnformatted(root.get()));
    return text == nullptr ? std::string() : std::string(text.get());
}

std::vector<Publication> ProvisionRelay::request(Kind kind, std::string_view payload,
                                                 const std::set<std::string> &online,
                                                 Clock::time_point now) {
    // The gateway checks it again; the hub reads it to choose and to time.
    const gateway::ProvisionMessage parsed = gateway::parse_provision_request(payload, kind);
    // Filled in before the error is looked at, so that each refusal below can carry the id the
    // parser read.
    Pending p;
    p.kind = kind;
    p.id = parsed.request.id;
    p.has_id = parsed.request.has_id;
    if (!parsed.error.empty()) return {refused(p, parsed.error)};
    // At the limit the new request is refused and those already waiting are untouched.
    if (pending_.size() >= gateway::ProvisionDesk::kMaxWaiting) {
        return {refused(p, "too many provisioning requests waiting (" +
                               std::to_string(gateway::ProvisionDesk::kMaxWaiting) + ")")};
    }
    const gateway::ProvisionRequest &r = parsed.request;
    if (kind == Kind::listen) {
        // Refused at once, since with nobody asked the request could only run into its deadline.
        if (online.empty()) return {refused(p, "no gateway of the site is online")};
        // The set is fixed now: a gateway that comes online later is not asked, and its answer
        // would not be accepted.
        p.asked = online;
        p.deadline = now + grace_;
    } else {
        const auto found = asking_.find(r.did);
        if (found == asking_.end() || now - found->second.heard > kAskingFor) {
            return {refused(p, "no gateway of the site heard " + r.did +
                                   " asking to join: listen first")};
        }
        const std::string &gateway = found->second.gateway;
        // There is no second choice to fall back on, as asking_ keeps one gateway per did.
        if (online.count(gateway) == 0) {
            return {refused(p, "the gateway that heard " + r.did + " best, " + gateway +
                                   ", is offline")};
        }
        // The deadline covers the whole exchange. With a survey of 2000 ms, a confirmation of 3000
        // ms and a grace of 5000 ms it is 2000 + 1000 + 3000 + 5000 = 11000 ms from now.
        p.asked = {gateway};
        p.deadline =
            now + milliseconds(r.survey_ms) + kConfigureMs + milliseconds(r.confirm_ms) + grace_;
    }
    // Two clients may choose the same id, so the gateways see one from this counter, and result()
    // puts the client's back.
    const std::string id = prefix_ + std::to_string(++next_);
    const std::string message = forwarded(payload, id);
    std::vector<Publication> out;
    for (const std::string &gateway : p.asked)
        out.push_back({topics_.gateway_provision(gateway, kind == Kind::configure), message});
    // Each listen lists every device asking afresh, as a gateway's does.
    if (kind == Kind::listen) listed_.clear();
    // Moved only here because the loop above still reads p.asked. The entry exists before the
    // caller gets the messages, so an answer finds it.
    pending_.emplace(id, std::move(p));
    return out;
}

std::vector<Publication> ProvisionRelay::device(const std::string &gateway,
                                                std::string_view payload, Clock::time_point now) {
    std::string error;
    const gateway::JsonTree root = gateway::message_object(payload, error);
    const char *did = root == nullptr ? nullptr : string_member(root.get(), "did");
    if (did == nullptr) return {};
    const HXJSON *rssi_item = HXJSON_GetObjectItem(root.get(), "rssi");
    const int rssi = rssi_item != nullptr && (rssi_item->type & 0xFF) == HXJSON_Number
                         ? rssi_item->valueint
                         : kNoRssi;
    auto found = asking_.find(did);
    if (found == asking_.end()) {
        // Only a new did at the limit pays for this scan. It drops the did silent for longest,
        // whose configure is then refused until the device is heard again.
        if (asking_.size() >= kAskingLimit) {
            auto oldest = asking_.begin();
            for (auto at = asking_.begin(); at != asking_.end(); ++at) {
                if (at->second.heard < oldest->second.heard) oldest = at;
            }
            asking_.erase(oldest);
        }
        found = asking_.emplace(did, Asking{gateway, rssi, now}).first;
    }
    // Say g1 holds the device at -70. g2 at -60 takes it over, and g1 at -65 then changes nothing.
    // If g2 next reports -80, that becomes the figure to beat, and g1 at -75 wins the device back.
    Asking &a = found->second;
    // The strongest of recent hearings; a gateway's own later hearing
    // updates its figure.
    if (a.gateway == gateway || rssi > a.rssi || now - a.heard > kAskingFor) {
        a.gateway = gateway;
        a.rssi = rssi;
    }
    // Renewed by a weaker gateway's hearing too, so the ten minutes run from the last time any
    // gateway heard the device.
    a.heard = now;
    // A repeat is not listed again, but it has already updated the choice of gateway above.
    if (!listed_.insert(did).second) return {};
    return {{topics_.provision_devices(), std::string(payload), false}};
}

std::vector<Publication> ProvisionRelay::result(const std::string &gateway,
                                                std::string_view payload) {
    std::string error;
    gateway::JsonTree root = gateway::message_object(payload, error);
    const char *id = root == nullptr ? nullptr : string_member(root.get(), "id");
    if (id == nullptr) return {};
    // An answer that comes after the request was settled finds no entry and is dropped, as is one
    // from a gateway that was not asked.
    const auto found = pending_.find(id);
    if (found == pending_.end() || found->second.asked.count(gateway) == 0) return {};
    Pending &p = found->second;
    // One gateway's refusal does not settle a listen while others may accept. With g1 and g2
    // asked, g1's reason is only stored, and g2's then completes the refusal. An answer without a
    // reason settles it at once, and a configure's refusal is passed on as it came.
    if (const char *reason = string_member(root.get(), "reason");
        reason != nullptr && p.kind == Kind::listen) {
        p.refused[gateway] = reason;
        if (p.refused.size() < p.asked.size()) return {};
        std::string reasons;
        for (const auto &[by, why] : p.refused)
            reasons += (reasons.empty() ? "" : "; ") + by + ": " + why;
        // Built before the erase, because p refers to the entry being erased.
        const Publication out = refused(p, "every gateway refused it (" + reasons + ")");
        pending_.erase(found);
        return {out};
    }
    // The gateway's result is the request's: under the client's id.
    HXJSON_DeleteItemFromObject(root.get(), "id");
    const std::unique_ptr<char, FreeText> rest(HXJSON_PrintUnformatted(root.get()));
    const std::string_view members =
        rest == nullptr ? std::string_view("{}") : std::string_view(rest.get());
    // Puts the client's id in front of the remaining members. For client id "a7", {"x":1} becomes
    // {"id":"a7","x":1}, while an empty {} has length 2, takes no comma and becomes {"id":"a7"}.
    // Without a client id the members go out unchanged.
    std::string text = "{";
    if (p.has_id) {
        text += "\"id\":";
        text += tool::json_string(p.id);
        if (members.size() > 2) text += ',';
    }
    text.append(members.substr(1));
    pending_.erase(found);
    return {{topics_.provision_result(), text}};
}

std::vector<Publication> ProvisionRelay::due(Clock::time_point now) {
    std::vector<Publication> out;
    for (auto at = pending_.begin(); at != pending_.end();) {
        // A request is due from the exact moment of its deadline.
        if (now < at->second.deadline) {
            ++at;
            continue;
        }
        const Pending &p = at->second;
        // A configure asked exactly one gateway, so the first of the set is the one to name.
        out.push_back(refused(p, p.kind == Kind::listen ? "no gateway of the site answered in time"
                                                        : "the gateway " + *p.asked.begin() +
                                                              " did not answer in time"));
        // erase() returns the next entry, which keeps the loop valid; p is gone from here on.
        at = pending_.erase(at);
    }
    return out;
}

std::vector<Publication> ProvisionRelay::stopped() {
    std::vector<Publication> out;
    for (const auto &[id, p] : pending_)
        out.push_back(refused(p, "the hub stopped before its gateways answered"));
    // Emptied so that neither a late answer nor due() can give a second outcome. The caller must
    // still send the returned refusals before it disconnects.
    pending_.clear();
    return out;
}

} // namespace veltra::hub
