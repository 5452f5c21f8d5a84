/*
 * Turns the command line of `veltra hub` into a running Hub, and the end of its run into an exit
 * status. The parsed options collect in a HubCommandOptions, which run_hub checks and converts
 * before it builds the Hub, so a bad option returns the usage status before a Hub exists. The
 * foreground run shares its Hub with the signal handler through one atomic pointer. HubThread
 * leaves that pointer alone: its destructor is what stops its Hub.
 */
#include "hub_command.hpp"

#include "exit_status.hpp"
#include "gateway/topics.hpp"
#include "streams.hpp"

#include <csignal>
#include <unistd.h>

namespace veltra::hub {

namespace {

using tool::kUsage;

// Points at run_hub's local Hub, so once set it must be cleared on each return path before that
// Hub is destroyed.
std::atomic<Hub *> g_running{nullptr};
// An atomic built on a lock could deadlock if the signal interrupted the thread holding that lock.
static_assert(std::atomic<Hub *>::is_always_lock_free, "read in a signal handler");

extern "C" void on_hub_stop_signal(int) {
    // A signal after the run has ended finds null and does nothing.
    if (Hub *hub = g_running.load()) hub->request_stop(0);
}

class HubRoom : public tool::Room {
  public:
    HubRoom(CLI::App &tool, tool::Shared &shared)
        : Room(tool.add_subcommand(
              "hub", "Run a site of several gateways as one: one report per frame, one state per "
                     "device, every command encoded once (docs/fleet.md)")) {
        // CLI11 writes into options_ when it parses, after this constructor has returned, so the
        // options must be a member and not a local.
        add_hub_options(app(), options_);
        tool::add_key_options(app(), shared);
        tool::add_verbose_flag(app(), shared);
    }

    int run(tool::Shared &shared) override {
        // Whether a key was given travels beside the key, because run_hub works without one and
        // then only warns.
        return tool::with_key(shared, [&](const tool::Key &key) {
            return run_hub(options_, key, tool::key_given(shared.key));
        });
    }

  private:
    HubCommandOptions options_;
};

} // namespace

std::unique_ptr<tool::Room> hub_room(CLI::App &tool, tool::Shared &shared) {
    return std::make_unique<HubRoom>(tool, shared);
}

std::string site_problem(const std::string &site) {
    // A topic level as a gateway id is: veltra/all/ is every gateway's.
    if (gateway::id_problem(site).empty()) return {};
    // Only whether id_problem objects counts; its own text gives way to one that speaks of a site
    // name.
    return "a site name has 1 to 64 letters, digits, '-', '_' and '.', and is not all";
}

void add_hub_options(CLI::App *app, HubCommandOptions &o) {
    gateway::add_broker_options(app, o.broker);
    app->add_option("--site", o.site, "The site this hub runs: topics under veltra/<site>/")
        ->required()
        ->type_name("NAME");
    app->add_option("--id", o.id, "This hub's name within the site (default: the host name)")
        ->type_name("NAME");
    gateway::add_message_default_options(app, o.duration_ms, o.plain);
    // Zero is refused here and for the route window; the upper bounds are ten seconds and one day.
    app->add_option("--gather", o.gather_ms,
                    "Milliseconds the copies of one frame heard by several gateways are gathered "
                    "into one report (default 250)")
        ->check(CLI::Range(1U, 10000U))
        ->type_name("MS");
    app->add_option("--route-window", o.route_window_s,
                    "A command to a node goes through the gateways that heard it within the last "
                    "S seconds (default 600)")
        ->check(CLI::Range(1U, 86400U))
        ->type_name("S");
    home_assistant::add_home_assistant_options(app, o.home_assistant);
}

int run_hub(const HubCommandOptions &o, const tool::Key &key, bool key_known) {
    HubOptions options;
    options.site = o.site;
    options.id = o.id.empty() ? gateway::host_name() : o.id;
    if (const std::string problem = site_problem(options.site); !problem.empty()) {
        tool::complain("--site " + options.site + ": " + problem);
        return kUsage;
    }
    // The default host name is checked too, and when that is what fails the message names the
    // option that replaces it.
    if (const std::string problem = gateway::id_problem(options.id); !problem.empty()) {
        tool::complain("hub id " + options.id + ": " + problem +
                       (o.id.empty() ? "; choose one with --id" : ""));
        return kUsage;
    }
    tool::Parsed<gateway::BrokerOptions> broker = gateway::resolve_broker(o.broker);
    if (!broker) {
        tool::complain(broker.error);
        return kUsage;
    }
    options.broker = std::move(*broker.value);
    options.broker.log_name = "hub";
    options.key = key;
    options.key_known = key_known;
    options.plain = o.plain;
    options.duration_ms = o.duration_ms;
    // The timings not set here keep HubTiming's defaults, such as the 3000 ms window and the 5000
    // ms grace.
    options.timing.gather = milliseconds(o.gather_ms);
    options.timing.route.recent = std::chrono::seconds(o.route_window_s);
    home_assistant::HomeAssistantSetup ha =
        home_assistant::home_assistant_setup(o.home_assistant, o.site);
    if (!ha.error.empty()) {
        tool::complain("hub: " + ha.error);
        return kUsage;
    }
    options.home_assistant = std::move(ha.options);
    // No reason to stop: plain messages need no key. With --plain the warning is left out.
    if (!key_known && !o.plain) {
        tool::complain("hub: no network key: scrambled reports will not decode and scrambled "
                       "commands are refused; give it with --key-file FILE");
    }

    Hub hub(options);
    // The pointer comes first, then the handlers, then the start, so a signal during start()
    // already reaches the hub.
    g_running.store(&hub);
    gateway::stop_on_signals(on_hub_stop_signal);
    if (const std::string problem = hub.start(); !problem.empty()) {
        tool::complain("hub: " + problem);
        g_running.store(nullptr);
        return kUsage;
    }
    tool::complain("hub: " + options.id + " for site " + options.site);
    const int status = hub.run();
    g_running.store(nullptr);
    return status;
}

// Call it once per object: assigning over a thread that is still joinable ends the program. After
// a failed start there is no thread, and the destructor has nothing to stop.
std::string HubThread::start(const HubOptions &options) {
    hub_ = std::make_unique<Hub>(options);
    if (std::string problem = hub_->start(); !problem.empty()) return problem;
    thread_ = std::thread([this] { hub_->run(); });
    return {};
}

// The join must come before the members go, since the thread uses hub_ and destroying a joinable
// std::thread terminates the program. It blocks until run() has given its last outcomes.
HubThread::~HubThread() {
    if (!thread_.joinable()) return;
    hub_->request_stop(0);
    thread_.join();
}

} // namespace veltra::hub
