// `veltra gateway`: its options, and the run from options to exit status.
#pragma once

#include "broker_options.hpp"
#include "home_assistant_options.hpp"
#include "key.hpp"
#include "radio.hpp"
#include "room.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace veltra::gateway {

struct GatewayCommandOptions {
    tool::RadioOptions radio;
    BrokerCommandOptions broker;
    std::string id;                                             // default: the host name
    std::string site;                                           // empty: a gateway of no site
    bool hub = false;                                           // runs the site's hub too
    home_assistant::HomeAssistantCommandOptions home_assistant; // for the hub
    std::size_t queue = 256;
    unsigned duration_ms = 1000;
    unsigned interval_ms = 100;
    std::uint64_t dedup_ms = 1000;
    unsigned retain_every_s = 0;
    unsigned forget_after_s = 3600;
    bool plain = false; // commands unscrambled unless their message says "plain": false
};

void add_gateway_options(CLI::App *app, GatewayCommandOptions &options);

// Returns the exit status: 0 after SIGTERM, SIGINT or SIGHUP with every
// outcome published; 1 when outcomes could not be published, another client
// holds the id or the radio fails; 2 for options that cannot work.
// key_known: a key was given, so that commands may be scrambled with it.
int run_gateway(const GatewayCommandOptions &options, const tool::Key &key, bool key_known);

// The gateway's room of the tool.
std::unique_ptr<tool::Room> gateway_room(CLI::App &tool, tool::Shared &shared);

} // namespace veltra::gateway
