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
    Bridge(const BridgeOptions &options, Transceiver &radio);

    // Starts the broker connection; empty on success, otherwise the reason.
    std::string start();
    // Runs until request_stop() or a clash of ids; then publishes every
    // outcome and "offline", and disconnects. Returns the exit status: the
    // one given to request_stop(), or 1 when outcomes could not be published
    // (they are counted on stderr) or another client holds the id.
    int run();
    // Stops taking commands and ends run(). Safe from any thread and from a
    // signal handler.
    void request_stop(int status) {
        link_.stop_taking();
        gateway_.request_stop(status);
    }

  private:
    Topics topics_;
    MqttLink link_;
    Gateway gateway_;
};

} // namespace veltra::gateway
