// Where the gateway's messages go. Outcomes must arrive: they wait while the
// broker is away. Reports are news: they are dropped while it is away.
#pragma once

#include <string>

namespace veltra::gateway {

enum class Delivery {
    outcome, // QoS 1, kept (within a bound) until the broker is back
    report,  // QoS 0, dropped while disconnected
};

class Publisher {
  public:
    virtual ~Publisher() = default;
    virtual void publish(const std::string &topic, const std::string &payload, bool retain,
                         Delivery delivery) = 0;
};

} // namespace veltra::gateway
