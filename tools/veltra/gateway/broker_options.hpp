// The broker options every program on MQTT takes (`veltra gateway`,
// `veltra hub`): how they read on the command line, and what they resolve to.
#pragma once

#include "mqtt_link.hpp"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace veltra::gateway {

struct BrokerCommandOptions {
    std::vector<std::string> mqtt; // tried in this order
    std::string password_file;
    std::string ca_file;
    std::string client_cert;
    std::string client_key;
    std::string mqtt_version = "3.1.1";
    unsigned reconnect_max_s = 30;
};

void add_broker_options(CLI::App *app, BrokerCommandOptions &options);

// The brokers to connect to, or the problem for a usage message (naming the
// password's source, never the password).
tool::Parsed<BrokerOptions> resolve_broker(const BrokerCommandOptions &options);

// What a command message gets when it names no duration_ms or plain, alike
// for the gateway and the hub.
void add_message_default_options(CLI::App *app, unsigned &duration_ms, bool &plain);

// SIGTERM (systemd's stop), SIGHUP and SIGINT call stop, so that the program
// finishes cleanly; a broker that drops the connection gives an error, not
// SIGPIPE.
void stop_on_signals(void (*stop)(int));

// The machine's name: the id of a gateway or hub that is given none.
std::string host_name();

} // namespace veltra::gateway
