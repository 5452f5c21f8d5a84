// A gateway with its broker connection: what `veltra gateway` runs once its
// options are read and its radio is open.
#pragma once

#include "gateway.hpp"
#include "mqtt_link.hpp"

#include <string>

namespace veltra::gateway {

struct BridgeOptions {
    std::string id;
    std::string site; // empty: a gateway of no site
    BrokerOptions broker;
    GatewayOptions gateway;
};

class Bridge {
  public:
    Bridge(const BridgeOptions &options, Radio &radio);

    // Starts the broker connection; empty on success, otherwise the reason.
    std::string start();
    // Runs until request_stop() or a refusal by the broker; publishes
    // "offline" and disconnects. Returns the exit status.
    int run();
    // Safe from any thread and from a signal handler.
    void request_stop(int status) { gateway_.request_stop(status); }

  private:
    Topics topics_;
    MqttLink link_;
    Gateway gateway_;
};

} // namespace veltra::gateway
