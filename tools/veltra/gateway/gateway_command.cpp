#include "gateway_command.hpp"

#include "bridge.hpp"
#include "hci_transceiver.hpp"
#include "streams.hpp"

#include <veltra/veltra.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace veltra::gateway {

namespace {

constexpr int kUsage = 2;
constexpr std::uint64_t kMaxDedupMs = 86400000;

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

} // namespace

void add_gateway_options(CLI::App *app, GatewayCommandOptions &o) {
    app->add_option("--mqtt", o.mqtt,
                    "Broker: mqtt://[user[:password]@]host[:port] or mqtts://...; a password "
                    "here is visible to other users in the process list, prefer --password-file "
                    "or VELTRA_MQTT_PASSWORD")
        ->required()
        ->type_name("URL")
        ->group("Broker");
    app->add_option("--id", o.id, "Client id and topic level veltra/<id>/ (default: the host name)")
        ->type_name("NAME")
        ->group("Broker");
    app->add_option("--password-file", o.password_file, "File whose first line is the password")
        ->check(CLI::ExistingFile)
        ->type_name("FILE")
        ->group("Broker");
    app->add_option("--ca-file", o.ca_file,
                    "CA certificates (PEM) the broker's must chain to "
                    "(mqtts://; default: the system's)")
        ->check(CLI::ExistingFile)
        ->type_name("FILE")
        ->group("Broker");
    app->add_option("--client-cert", o.client_cert, "Client certificate (PEM), with --client-key")
        ->check(CLI::ExistingFile)
        ->type_name("FILE")
        ->group("Broker");
    app->add_option("--client-key", o.client_key, "The client certificate's private key (PEM)")
        ->check(CLI::ExistingFile)
        ->type_name("FILE")
        ->group("Broker");
    app->add_option("--mqtt-version", o.mqtt_version, "3.1.1 (default) or 5")
        ->check(CLI::IsMember({"3.1.1", "5"}))
        ->group("Broker");
    app->add_option("--reconnect-max", o.reconnect_max_s,
                    "Longest wait in seconds between reconnection attempts; the wait doubles "
                    "from 1 s up to it (default 30)")
        ->check(CLI::Range(1U, 3600U))
        ->type_name("S")
        ->group("Broker");
    app->add_option("--queue", o.queue, "Commands that may wait for the air (default 256)")
        ->check(CLI::Range(std::size_t{1}, std::size_t{65536}))
        ->type_name("N");
    app->add_option("--duration", o.duration_ms,
                    "Milliseconds a command is advertised when its message names no duration_ms "
                    "(default 1000)")
        ->check(CLI::Range(1U, 60000U))
        ->type_name("MS");
    app->add_option("--interval", o.interval_ms, "Advertising interval in ms (default 100)")
        ->check(CLI::Range(20U, 10240U))
        ->type_name("MS");
    app->add_option("--dedup", o.dedup_ms,
                    "Drop a report equal to one published for the same advertiser within the "
                    "last MS milliseconds")
        ->check(CLI::Range(std::uint64_t{0}, kMaxDedupMs))
        ->type_name("MS");
    app->add_flag("--plain", o.plain,
                  "Leave the frames unscrambled unless a message says \"plain\": false (devices "
                  "of an unscrambled network)");
    tool::add_radio_options(app, o.radio);
}

int run_gateway(const GatewayCommandOptions &o, const tool::Key &key, bool key_known) {
    BridgeOptions options;
    options.id = o.id.empty() ? host_name() : o.id;
    if (const std::string problem = id_problem(options.id); !problem.empty()) {
        tool::complain("gateway id " + options.id + ": " + problem +
                       (o.id.empty() ? "; choose one with --id" : ""));
        return kUsage;
    }
    const auto url = parse_broker_url(o.mqtt);
    if (!url) {
        tool::complain("--mqtt: " + url.error);
        return kUsage;
    }
    const auto password = resolve_password(o.password_file, *url.value);
    if (!password) {
        tool::complain(password.error);
        return kUsage;
    }
    options.broker.url = *url.value;
    options.broker.password = *password.value;
    options.broker.ca_file = o.ca_file;
    options.broker.client_cert = o.client_cert;
    options.broker.client_key = o.client_key;
    options.broker.protocol = o.mqtt_version == "5" ? 5 : 4;
    options.broker.reconnect_max_s = o.reconnect_max_s;
    options.gateway.queue_limit = o.queue;
    options.gateway.duration_ms = o.duration_ms;
    options.gateway.dedup_ms = o.dedup_ms;

    // A broker that drops the connection must give an error, not SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    options.gateway.key = key;
    options.gateway.key_known = key_known;
    options.gateway.plain = o.plain;

    tool::Radio radio;
    if (!radio.open(o.radio)) return 1;
    Bridge *running = nullptr;
    HciTransceiver hci_transceiver(radio, o.interval_ms, [&running] {
        if (running != nullptr) running->request_stop(0);
    });
    Bridge bridge(options, hci_transceiver);
    running = &bridge;
    if (const std::string problem = bridge.start(); !problem.empty()) {
        tool::complain("gateway: " + problem);
        return kUsage;
    }
    tool::complain("gateway: " + options.id + " on " + o.radio.hci + " with the " +
                   (radio.controller().extended() ? "extended" : "legacy") + " commands");
    const int status = bridge.run();
    return radio.finish() ? status : 1;
}

} // namespace veltra::gateway
