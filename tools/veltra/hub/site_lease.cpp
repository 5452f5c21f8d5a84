/*
 * Settles who leads without a vote: each hub applies one ordering to the claims it has heard, so
 * hubs that heard the same claims agree. heard() fills rivals_, role() and leader() drop its stale
 * entries before comparing the rest with this hub, and claim_due() paces this hub's own claims.
 */
#include "site_lease.hpp"

#include "json_text.hpp"

#include <veltra/hxjson.h>

#include <memory>

namespace veltra::hub {

namespace {

struct DeleteTree {
    void operator()(HXJSON *tree) const { HXJSON_Delete(tree); }
};

// The earlier start leads; the instance text breaks a tie.
bool earlier(std::uint64_t a_since, const std::string &a, std::uint64_t b_since,
             const std::string &b) {
    return a_since < b_since || (a_since == b_since && a < b);
}

} // namespace

SiteLease::SiteLease(std::string hub_id, std::string instance, std::uint64_t since_ms,
                     Clock::time_point start, LeaseTiming timing)
    : hub_id_(std::move(hub_id)), instance_(std::move(instance)), since_ms_(since_ms),
      start_(start), timing_(timing) {}

void SiteLease::heard(const std::string &payload, Clock::time_point now) {
    const std::unique_ptr<HXJSON, DeleteTree> root(HXJSON_Parse(payload.c_str()));
    if (root == nullptr) return;
    const HXJSON *hub = HXJSON_GetObjectItem(root.get(), "hub");
    const HXJSON *instance = HXJSON_GetObjectItem(root.get(), "instance");
    const HXJSON *since = HXJSON_GetObjectItem(root.get(), "since_ms");
    // The negated test turns away NaN as well as negatives, neither of which converts to an
    // unsigned time.
    if (hub == nullptr || instance == nullptr || since == nullptr ||
        (hub->type & 0xFF) != HXJSON_String || (instance->type & 0xFF) != HXJSON_String ||
        (since->type & 0xFF) != HXJSON_Number || !(since->valuedouble >= 0)) {
        return;
    }
    if (instance_ == instance->valuestring) return;
    // A repeated claim overwrites its entry and so renews last; a hub restarted under a new
    // instance is a separate rival until its old entry expires.
    rivals_[instance->valuestring] = {hub->valuestring,
                                      static_cast<std::uint64_t>(since->valuedouble), now};
}

void SiteLease::forget(Clock::time_point now) {
    // 3000 ms by default: a rival silent for exactly that long still counts, and is dropped just
    // after.
    const auto gone = timing_.period * timing_.missed;
    for (auto at = rivals_.begin(); at != rivals_.end();)
        at = now - at->second.last > gone ? rivals_.erase(at) : std::next(at);
}

SiteLease::Role SiteLease::role(Clock::time_point now) {
    forget(now);
    // Checked before the listening time, so an earlier rival makes a new hub stand by at once.
    for (const auto &[instance, rival] : rivals_) {
        if (earlier(rival.since_ms, instance, since_ms_, instance_)) return Role::standing_by;
    }
    if (now - start_ < timing_.period * 3 / 2) return Role::listening;
    return Role::leading;
}

std::string SiteLease::leader(Clock::time_point now) {
    forget(now);
    std::string id = hub_id_;
    std::uint64_t since = since_ms_;
    std::string first = instance_;
    for (const auto &[instance, rival] : rivals_) {
        if (earlier(rival.since_ms, instance, since, first)) {
            id = rival.hub_id;
            since = rival.since_ms;
            first = instance;
        }
    }
    return id;
}

std::string SiteLease::claim_due(Clock::time_point now) {
    // claimed_ makes the first call due whatever the clock reads. After a claim at 0 ms, a call at
    // 999 ms gets nothing and one at 1000 ms gets the next.
    if (claimed_ && now - last_claim_ < timing_.period) return {};
    claimed_ = true;
    last_claim_ = now;
    return tool::JsonText()
        .string("hub", hub_id_)
        .string("instance", instance_)
        .number("since_ms", static_cast<std::int64_t>(since_ms_))
        .done();
}

} // namespace veltra::hub
