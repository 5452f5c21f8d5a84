#include "bridge.hpp"

#include "../streams.hpp"

namespace veltra::gateway {

namespace {

// How long the last messages and "offline" may take to reach the broker.
constexpr int kFinishMs = 3000;

} // namespace

Bridge::Bridge(const BridgeOptions &options, Radio &radio)
    : topics_(options.id, options.site),
      // Outcomes are at most one per command: one queue's worth waits while
      // the broker is away, besides the queue itself.
      link_(options.id, topics_, options.broker, options.gateway.queue_limit + 16),
      gateway_(options.gateway, topics_, radio, link_) {}

std::string Bridge::start() {
    return link_.start(
        [this](std::string_view, std::string_view payload) { gateway_.take(payload); },
        [this](const std::string &reason) {
            tool::complain("gateway: " + reason);
            gateway_.request_stop(1);
        });
}

int Bridge::run() {
    const int status = gateway_.run();
    link_.finish(kFinishMs);
    if (const std::size_t dropped = link_.dropped_outcomes(); dropped > 0) {
        tool::complain("gateway: " + std::to_string(dropped) +
                       " outcomes were dropped while the broker was away");
    }
    return status;
}

} // namespace veltra::gateway
