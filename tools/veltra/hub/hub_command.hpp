// `veltra hub`: its options, and the run from options to exit status; and
// the hub role that `veltra gateway --site NAME --hub` runs beside its bridge.
#pragma once

#include "gateway/broker_options.hpp"
#include "home_assistant_options.hpp"
#include "hub.hpp"
#include "key.hpp"
#include "room.hpp"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <thread>

namespace veltra::hub {

struct HubCommandOptions {
    gateway::BrokerCommandOptions broker;
    std::string site;
    std::string id; // default: the host name
    unsigned duration_ms = 1000;
    unsigned gather_ms = 250;
    unsigned route_window_s = 600;
    bool plain = false;
    home_assistant::HomeAssistantCommandOptions home_assistant;
};

void add_hub_options(CLI::App *app, HubCommandOptions &options);

// Returns the exit status: 0 after SIGTERM, SIGINT or SIGHUP, 1 when the
// broker refuses the hub, 2 for options that cannot work.
int run_hub(const HubCommandOptions &options, const tool::Key &key, bool key_known);

// The hub's room of the tool.
std::unique_ptr<tool::Room> hub_room(CLI::App &tool, tool::Shared &shared);

// The problem with a site name as a topic level, empty when fine.
std::string site_problem(const std::string &site);

// A hub on a thread of its own beside a gateway of its site, stopped and
// joined when it goes out of scope.
class HubThread {
  public:
    // Empty when it runs, otherwise why it could not start.
    std::string start(const HubOptions &options);
    ~HubThread();

  private:
    std::unique_ptr<Hub> hub_;
    std::thread thread_;
};

} // namespace veltra::hub
