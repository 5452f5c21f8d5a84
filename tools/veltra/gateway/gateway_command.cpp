/*
 * Turns the command line of the gateway into a running Bridge and its end into an exit status.
 * GatewayRoom binds the CLI options to its GatewayCommandOptions; run_gateway checks them, opens
 * the radio, starts the bridge and, with --hub, a hub thread beside it, then blocks in
 * bridge.run(). The checks of id, site, Home Assistant setup and broker come before the radio is
 * opened, so a bad value there ends the run with kUsage before the hardware is touched. g_bridge
 * links the running bridge to the stop requests, which come from the signal handler and from the
 * transceiver's callback.
 */
#include "gateway_command.hpp"

#include "bridge.hpp"
#include "dedup.hpp"
#include "exit_status.hpp"
#include "hci_transceiver.hpp"
#include "hub/hub_command.hpp"
#include "streams.hpp"

#include <veltra/veltra.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace veltra::gateway {

namespace {

using tool::kMaxDedupMs;
using tool::kUsage;

// Points at the Bridge on run_gateway's stack and owns nothing. It is set once the bridge is
// constructed and goes back to null before the returns that follow, so null means there is nothing
// to stop.
std::atomic<Bridge *> g_bridge{nullptr};
static_assert(std::atomic<Bridge *>::is_always_lock_free, "read in a signal handler");

extern "C" void on_stop_signal(int) {
    if (Bridge *bridge = g_bridge.load(); bridge != nullptr) bridge->request_stop(0);
}

class GatewayRoom : public tool::Room {
  public:
    GatewayRoom(CLI::App &tool, tool::Shared &shared)
        : Room(tool.add_subcommand(
              "gateway", "Bridge an MQTT broker and the air: commands from veltra/<id>/send are "
                         "advertised, reports heard are published (docs/gateway.md)")) {
        add_gateway_options(app(), options_);
        tool::add_key_options(app(), shared);
        tool::add_verbose_flag(app(), shared);
    }

    int run(tool::Shared &shared) override {
        return tool::with_key(shared, [&](const tool::Key &key) {
            // Whether a key was given travels beside the key itself, because the gateway also runs
            // without one and then only warns.
            return run_gateway(options_, key, tool::key_given(shared.key));
        });
    }

  private:
    // The CLI options hold references into this member from the constructor on, so the room must
    // stay at one address while the command line is parsed; make_unique gives it one.
    GatewayCommandOptions options_;
};

} // namespace

std::unique_ptr<tool::Room> gateway_room(CLI::App &tool, tool::Shared &shared) {
    return std::make_unique<GatewayRoom>(tool, shared);
}

void add_gateway_options(CLI::App *app, GatewayCommandOptions &o) {
    add_broker_options(app, o.broker);
    app->add_option("--id", o.id,
                    "Client id and topic level veltra/<id>/, or veltra/<site>/gw/<id>/ with "
                    "--site (default: the host name)")
        ->type_name("NAME")
        ->group("Broker");
    CLI::Option *site =
        app->add_option("--site", o.site,
                        "The site this gateway belongs to: its topics lie under "
                        "veltra/<site>/gw/<id>/ and the site's hub sends through it")
            ->type_name("NAME")
            ->group("Site");
    CLI::Option *hub = app->add_flag("--hub", o.hub,
                                     "Also run the site's hub in this process, for a site of one "
                                     "gateway (docs/fleet.md)")
                           ->needs(site)
                           ->group("Site");
    home_assistant::add_home_assistant_options(app, o.home_assistant, hub);
    // The defaults named in these help texts are typed by hand; the values in force are the
    // initialisers of GatewayCommandOptions, which CLI11 leaves alone when an option is absent.
    // Change both together.
    app->add_option("--queue", o.queue, "Commands that may wait for the air (default 256)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{65536}))
        ->type_name("N");
    app->add_option("--interval", o.interval_ms, "Advertising interval in ms (default 100)")
        ->check(CLI::Range(20U, 10240U))
        ->type_name("MS");
    app->add_option("--dedup", o.dedup_ms,
                    "Drop a report equal to one published for the same advertiser within the "
                    "last MS milliseconds; 0 publishes every one (default 1000)")
        ->check(CLI::Range(std::uint64_t{0}, kMaxDedupMs))
        ->type_name("MS");
    app->add_option("--retain-every", o.retain_every_s,
                    "Publish each advertiser's retained copy again every S seconds even when "
                    "it has not changed; 0: on change only (default 0)")
        ->check(CLI::Range(0U, 86400U))
        ->type_name("S");
    app->add_option("--forget-after", o.forget_after_s,
                    "Clear the retained copy of an advertiser not heard for S seconds; 0 "
                    "keeps it (default 3600)")
        ->check(CLI::Range(0U, 31536000U))
        ->type_name("S");
    add_message_default_options(app, o.duration_ms, o.plain);
    tool::add_radio_options(app, o.radio);
}

int run_gateway(const GatewayCommandOptions &o, const tool::Key &key, bool key_known) {
    BridgeOptions options;
    options.id = o.id.empty() ? host_name() : o.id;
    // Checked after the fallback, so a host name that does not fit as an id is refused too; only
    // in that case does the message point to --id.
    if (const std::string problem = id_problem(options.id); !problem.empty()) {
        tool::complain("gateway id " + options.id + ": " + problem +
                       (o.id.empty() ? "; choose one with --id" : ""));
        return kUsage;
    }
    // An empty site means a gateway of no site, so whatever site_problem says of it is ignored.
    if (const std::string problem = hub::site_problem(o.site);
        !o.site.empty() && !problem.empty()) {
        tool::complain("--site " + o.site + ": " + problem);
        return kUsage;
    }
    options.site = o.site;
    // A profile's mistake stops the start before anything connects.
    home_assistant::HomeAssistantSetup ha =
        home_assistant::home_assistant_setup(o.home_assistant, o.site);
    if (!ha.error.empty()) {
        tool::complain("hub: " + ha.error);
        return kUsage;
    }
    tool::Parsed<BrokerOptions> broker = resolve_broker(o.broker);
    if (!broker) {
        tool::complain(broker.error);
        return kUsage;
    }
    options.broker = std::move(*broker.value);
    options.gateway.queue_limit = o.queue;
    options.gateway.duration_ms = o.duration_ms;
    options.gateway.dedup_ms = o.dedup_ms;
    options.gateway.devices.retain_every_s = o.retain_every_s;
    options.gateway.devices.forget_after_s = o.forget_after_s;

    options.gateway.key = key;
    options.gateway.key_known = key_known;
    options.gateway.plain = o.plain;
    // A site's hub decodes what its gateways hear, with the key it holds.
    options.gateway.undecoded_reports = !o.site.empty();

    // The order of these declarations matters: the transceiver keeps references to the radio and
    // the bridge is given the transceiver. Destruction runs backwards, the hub thread first and
    // the radio last.
    tool::Radio radio;
    if (!radio.open(o.radio)) return 1;
    HciTransceiver hci_transceiver(radio, o.interval_ms, [] {
        if (Bridge *bridge = g_bridge.load(); bridge != nullptr) bridge->request_stop(0);
    });
    Bridge bridge(options, hci_transceiver);
    // Set before the handler is installed, so that a signal arriving during bridge.start() already
    // finds the bridge.
    g_bridge.store(&bridge);
    // Every command taken still gets its outcome.
    stop_on_signals(on_stop_signal);
    if (const std::string problem = bridge.start(); !problem.empty()) {
        g_bridge.store(nullptr);
        tool::complain("gateway: " + problem);
        return kUsage;
    }
    // Declared outside the if so that the hub lives until run_gateway returns; inside the block it
    // would be destroyed before bridge.run().
    hub::HubThread site_hub;
    if (o.hub) {
        hub::HubOptions hub_options;
        hub_options.site = o.site;
        hub_options.id = options.id;
        hub_options.broker = options.broker;
        // Changes the hub's own copy only, so that its log lines can be told from the gateway's.
        hub_options.broker.log_name = "hub";
        hub_options.key = key;
        hub_options.key_known = key_known;
        hub_options.plain = o.plain;
        hub_options.duration_ms = o.duration_ms;
        hub_options.home_assistant = std::move(ha.options);
        if (const std::string problem = site_hub.start(hub_options); !problem.empty()) {
            g_bridge.store(nullptr);
            tool::complain("hub: " + problem);
            return kUsage;
        }
    }
    if (!key_known && o.site.empty()) {
        tool::complain("gateway: no network key given (--key-file, --key or VELTRA_KEY): "
                       "reports scrambled with one will not decode, and only plain and "
                       "discovery commands can be sent");
    }
    tool::complain("gateway: " + options.id + " on " + o.radio.hci + " with the " +
                   (radio.controller().extended() ? "extended" : "legacy") + " commands");
    const int status = bridge.run();
    g_bridge.store(nullptr);
    // A radio that does not finish well turns even a status of 0 into 1.
    return radio.finish() ? status : 1;
}

} // namespace veltra::gateway
