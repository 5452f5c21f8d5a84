/*
 * Joins the broker link to the gateway and sees both through to an orderly end. Messages from the
 * link go into the gateway, and a failure reported by the link stops the gateway with status 1.
 * run() blocks in the gateway, then drains the link and turns what was left undone into complaints
 * and an exit status. start() comes before run().
 */
#include "bridge.hpp"

#include "streams.hpp"

namespace veltra::gateway {

namespace {

// How long the last outcomes and "offline" may take to reach the broker.
constexpr int kFinishMs = 5000;

} // namespace

// Members are built in the order the header declares them: link_ and gateway_ are handed topics_,
// and gateway_ also link_, so that order must stay.
Bridge::Bridge(const BridgeOptions &options, Transceiver &radio)
    : topics_(options.id, options.site), link_(options.id, topics_, options.broker),
      gateway_(options.gateway, topics_, radio, link_) {}

std::string Bridge::start() {
    return link_.start([this](const Received &message) { gateway_.take(message); },
                       [this](const std::string &reason) {
                           tool::complain("gateway: " + reason);
                           gateway_.request_stop(1);
                       });
}

int Bridge::run() {
    int status = gateway_.run();
    // Drained only after the gateway has returned, so that its last outcomes are part of what gets
    // published.
    const std::size_t unpublished = link_.finish(kFinishMs);
    if (unpublished > 0) {
        tool::complain("gateway: " + std::to_string(unpublished) +
                       " outcomes could not be published: the broker was away at the end");
        // A status that is already non-zero is kept. The two counts below are only reported and
        // leave the status alone.
        status = status == 0 ? 1 : status;
    }
    if (const std::size_t n = link_.commands_not_taken(); n > 0) {
        tool::complain("gateway: " + std::to_string(n) +
                       " commands were not taken while outcomes waited for the broker");
    }
    if (const std::size_t n = link_.dropped_reports(); n > 0) {
        tool::complain("gateway: " + std::to_string(n) +
                       " reports were dropped while the broker was away or behind");
    }
    return status;
}

} // namespace veltra::gateway
