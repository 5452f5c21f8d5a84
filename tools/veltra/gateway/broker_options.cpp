/*
 * Declares the command-line options shared by the programs that talk to a broker, and resolves
 * them into the settings the link connects with. The add functions bind options to variables the
 * caller owns, which parsing fills; resolve_broker then parses each URL, finds its password and
 * copies the shared TLS and protocol settings. Signal set-up and the machine's name are helpers
 * for the same programs.
 */
#include "broker_options.hpp"

#include <csignal>
#include <unistd.h>

namespace veltra::gateway {

void add_broker_options(CLI::App *app, BrokerCommandOptions &o) {
    // The option writes straight into o, so o must outlive the parsing of app. Repeats are kept in
    // the order given, which becomes the fallback order.
    app->add_option("--mqtt", o.mqtt,
                    "Broker: mqtt://[user[:password]@]host[:port] or mqtts://...; repeat it for "
                    "brokers to fall back on, tried in order, the first that answers used; a "
                    "password here is visible to other users in the process list, prefer "
                    "--password-file or VELTRA_MQTT_PASSWORD")
        ->required()
        ->take_all()
        ->type_name("URL")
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
    // The range check refuses 0 and anything above 3600 while parsing, so resolve_broker copies
    // the number without looking at it again.
    app->add_option("--reconnect-max", o.reconnect_max_s,
                    "Longest wait in seconds between rounds of reconnection attempts; the wait "
                    "doubles from 1 s up to it, each drawn at random from 80 to 100 % of its "
                    "step (default 30)")
        ->check(CLI::Range(1U, 3600U))
        ->type_name("S")
        ->group("Broker");
}

void add_message_default_options(CLI::App *app, unsigned &duration_ms, bool &plain) {
    app->add_option("--duration", duration_ms,
                    "Milliseconds a command is advertised when its message names no duration_ms "
                    "(default 1000)")
        ->check(CLI::Range(1U, 60000U))
        ->type_name("MS");
    app->add_flag("--plain", plain,
                  "Leave the frames unscrambled unless a message says \"plain\": false (devices "
                  "of an unscrambled network)");
}

void stop_on_signals(void (*stop)(int)) {
    // A write to a closed connection now fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    // stop runs inside the signal handler, so it may only do what is async-signal-safe. The flags
    // stay zero, without SA_RESTART, so a system call blocked when the signal comes can return
    // with EINTR.
    action.sa_handler = stop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// Stops at the first problem and returns it with no brokers. The error is empty on success.
tool::Parsed<BrokerOptions> resolve_broker(const BrokerCommandOptions &o) {
    BrokerOptions broker;
    for (const std::string &text : o.mqtt) {
        const auto url = parse_broker_url(text);
        // The URL itself is left out of the message, as it may hold a password.
        if (!url) return {{}, "--mqtt: " + url.error};
        // Resolved for each URL separately, since each may carry its own user and password, while
        // the password file is common to them all.
        const auto password = resolve_password(o.password_file, *url.value);
        if (!password) return {{}, password.error};
        if (!broker.brokers.empty() && broker.brokers.front().url.tls != url.value->tls) {
            return {{}, "--mqtt: give every broker as mqtt:// or every one as mqtts://"};
        }
        broker.brokers.push_back({*url.value, *password.value});
    }
    broker.ca_file = o.ca_file;
    broker.client_cert = o.client_cert;
    broker.client_key = o.client_key;
    // MQTT 3.1.1 calls itself protocol level 4 on the wire, hence 4 for the default and 5 for
    // version 5.
    broker.protocol = o.mqtt_version == "5" ? 5 : 4;
    broker.reconnect_max_s = o.reconnect_max_s;
    return {std::move(broker), {}};
}

std::string host_name() {
    char name[256] = {};
    // The buffer starts zeroed and its last byte is never offered to gethostname, so the name is
    // terminated even if it was cut. A failure gives an empty string.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

} // namespace veltra::gateway
