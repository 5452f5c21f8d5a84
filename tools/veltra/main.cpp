// veltra: the command line around the library. Every command's options,
// help and listing come from the command table; parsing is CLI11's.
#include "btsnoop.hpp"
#include "catalogue_json.hpp"
#include "command_table.hpp"
#include "decode.hpp"
#include "encode.hpp"
#include "explain.hpp"
#include "gateway/gateway_command.hpp"
#include "hub/hub_command.hpp"
#include "key.hpp"
#include "scan.hpp"
#include "send.hpp"
#include "streams.hpp"

#include <veltra/veltra.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <sstream>
#include <sys/random.h>
#include <unistd.h>

using namespace veltra::tool;

namespace {

constexpr int kUsage = 2;

std::string version_text() {
    return std::string("veltra ") + VELTRA_TOOL_VERSION + ", library " + veltra_version();
}

// Every run starts the library's sequence numbers somewhere else: receivers
// drop a frame whose number they have just seen.
void seed_random() {
    unsigned seed = 0;
    if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        seed = static_cast<unsigned>(now.tv_nsec) ^ static_cast<unsigned>(getpid());
    }
    std::srand(seed);
}

CLI::Validator checked_by(std::function<std::string(const std::string &)> problem) {
    return CLI::Validator([problem](std::string &text) { return problem(text); }, "");
}

void add_key_options(CLI::App *app, KeySource &key) {
    CLI::Option *file =
        app->add_option("--key-file", key.file, "File holding the network key (8 hex digits)")
            ->check(CLI::ExistingFile)
            ->group("Network key");
    app->add_option("--key", key.text,
                    "Network key, 8 hex digits; visible to other users in the process list, "
                    "prefer --key-file or VELTRA_KEY")
        ->check(checked_by(key_text_problem))
        ->excludes(file)
        ->type_name("HEX8")
        ->group("Network key");
}

void add_output_options(CLI::App *app, EncodeOptions &options) {
    const auto words = [](const auto &list) {
        return std::vector<std::string>(std::begin(list), std::end(list));
    };
    app->add_option("--carrier", options.carrier,
                    "body frame, Linux packet, Android packet or all (default all)")
        ->check(CLI::IsMember(words(kCarriers)))
        ->group("Output");
    app->add_option("--mode", options.mode,
                    "packet mode: radio frame (pkt_mode 0), marker a55a (1), marker 5aa5 (2) or "
                    "sum (3); default radio for 16-byte frames, a55a for 22-byte ones")
        ->check(CLI::IsMember(words(kModes)))
        ->group("Output");
    app->add_option("--format", options.format,
                    "text, hex (a line per carrier), json, hcitool or btmgmt (default text)")
        ->check(CLI::IsMember(words(kFormats)))
        ->group("Output");
    CLI::Option *plain = app->add_flag("--plain", options.plain,
                                       "Leave the frame unscrambled; receivers expect it scrambled")
                             ->group("Output");
    app->add_flag("--scramble", options.scramble,
                  "Scramble the frame (the default): the payload with the network key, which "
                  "is scrambling, not encryption")
        ->excludes(plain)
        ->group("Output");
    // The old name of --scramble, kept for scripts; not shown in help.
    app->add_flag("--encrypt", options.encrypt_alias)->group("");
}

std::string summary_of(const Command &entry) {
    return std::string(entry.summary) + "; " + frames_text(entry);
}

void print_list(std::FILE *out) {
    for (const Command &entry : command_table()) {
        std::fprintf(out, "%s (%s)\n    %s\n", std::string(entry.name).c_str(),
                     function_of(entry).c_str(), summary_of(entry).c_str());
        for (const Param &param : entry.params()) {
            if (!param.caller_facing()) continue;
            const std::string option = option_name(param) + " " + value_form(param);
            std::fprintf(out, "    %-26s %s%s\n", option.c_str(),
                         param.required ? "" : "optional, ", describe(param).c_str());
        }
    }
}

// Each encode subcommand keeps the raw text of its options until one is chosen.
struct CommandOptions {
    const Command *entry;
    CLI::App *app;
    std::vector<std::string> text;
    std::vector<CLI::Option *> options; // NULL for the lengths and the out buffer
};

std::vector<Value> values_of(const CommandOptions &command) {
    std::vector<Value> values;
    for (std::size_t i = 0; i < command.entry->params().size(); ++i) {
        const Param &param = command.entry->params()[i];
        if (command.options[i] != nullptr && command.options[i]->count() > 0) {
            values.push_back(*parse_value(param, command.text[i]).value);
        } else {
            Value fallback;
            fallback.number = param.fallback;
            values.push_back(std::move(fallback));
        }
    }
    return values;
}

// A day: longer windows would keep every advertisement of a capture.
constexpr std::uint64_t kMaxDedupMs = 86400000;

// The whole command line: the subcommands and where their options land.
struct Cli {
    CLI::App app{"Encode commands and decode advertisements of the veltra BLE protocol.", "veltra"};
    CLI::App *encode = nullptr;
    CLI::App *list = nullptr;
    std::string list_format = "text";
    CLI::App *decode = nullptr;
    CLI::App *send = nullptr;
    CLI::App *scan = nullptr;
    CLI::App *gateway = nullptr;
    CLI::App *hub = nullptr;
    CLI::App *explain = nullptr;
    bool verbose = false;
    KeySource key;

    EncodeOptions encode_options;
    std::vector<CommandOptions> commands;

    DecodeOptions decode_options;
    CaptureOptions capture;
    std::vector<std::string> inputs;
    std::string company;
    std::string dedup;
    bool explain_json = false;

    SendOptions send_options;
    std::vector<CommandOptions> send_commands;
    std::string send_from;
    ScanOptions scan_options;
    veltra::gateway::GatewayCommandOptions gateway_options;
    veltra::hub::HubCommandOptions hub_options;

    Cli() {
        app.require_subcommand(1);
        app.set_version_flag("--version", version_text(),
                             "Show the tool's and the library's version");
        app.add_flag("--verbose,-v", verbose, "Show the library's own log lines on standard error");
        add_encode();
        list = app.add_subcommand("list", "List every command with its parameters");
        list->add_option("--format", list_format,
                         "text, or json: one object describing every command and parameter")
            ->check(CLI::IsMember({"text", "json"}));
        add_decode();
        add_send();
        add_scan();
        add_explain();
        add_gateway();
        add_hub();
        app.failure_message(
            [this](const CLI::App *, const CLI::Error &e) { return failure_message(e); });
    }
    Cli(const Cli &) = delete;
    Cli &operator=(const Cli &) = delete;

    const CommandOptions *chosen_command() const {
        for (const std::vector<CommandOptions> *group : {&commands, &send_commands}) {
            const auto chosen =
                std::find_if(group->begin(), group->end(),
                             [](const CommandOptions &c) { return c.app->parsed(); });
            if (chosen != group->end()) return &*chosen;
        }
        return nullptr;
    }

  private:
    void add_encode() {
        encode = app.add_subcommand("encode",
                                    "Encode one command into its body frame and driver packets");
        encode->require_subcommand(1);
        encode->footer("Commands take their C parameters as options; `veltra list` shows them.");
        add_commands(encode, commands, false);
    }

    // A subcommand per command of the table under parent, with the options
    // of encode; fallthrough lets the parent's own options follow them.
    void add_commands(CLI::App *parent, std::vector<CommandOptions> &into, bool fallthrough) {
        into.reserve(command_table().size());
        for (const Command &entry : command_table()) {
            CommandOptions &command = into.emplace_back(CommandOptions{
                &entry,
                parent->add_subcommand(std::string(entry.name),
                                       summary_of(entry) + "; calls " + function_of(entry)),
                std::vector<std::string>(entry.params().size()),
                {}});
            for (std::size_t i = 0; i < entry.params().size(); ++i) {
                const Param &param = entry.params()[i];
                if (!param.caller_facing()) {
                    command.options.push_back(nullptr);
                    continue;
                }
                CLI::Option *option =
                    command.app->add_option(option_name(param), command.text[i], describe(param))
                        ->type_name(value_form(param))
                        ->check(checked_by([&param](const std::string &text) {
                            return parse_value(param, text).error;
                        }))
                        ->group("Command parameters");
                if (param.required) option->required();
                command.options.push_back(option);
            }
            add_output_options(command.app, encode_options);
            add_key_options(command.app, key);
            command.app->add_flag("--verbose,-v", verbose,
                                  "Show the library's log lines on stderr");
            command.app->fallthrough(fallthrough);
        }
    }

    void add_send() {
        send = app.add_subcommand(
            "send", "Encode one command as encode does and advertise its Linux packet over HCI");
        send->require_subcommand(0, 1);
        send->add_option("SOURCE", send_from,
                         "- reads one command per line of standard input, such as "
                         "`device_control --addr 0x0123 --data 01`")
            ->type_name("")
            ->check(CLI::IsMember({"-"}));
        add_radio_options(send, send_options.radio);
        send->add_option("--duration", send_options.duration_ms,
                         "Milliseconds each command is advertised (default 1000)")
            ->check(CLI::Range(1U, 3600000U))
            ->type_name("MS");
        send->add_option("--interval", send_options.interval_ms,
                         "Advertising interval in milliseconds, 20 to 10240 (default 100)")
            ->check(CLI::Range(20U, 10240U))
            ->type_name("MS");
        send->add_flag("--random-address", send_options.random_address,
                       "Advertise from a new static random address");
        add_key_options(send, key);
        send->footer("A radio-frame packet goes out on channel 37 alone (it is pre-whitened for "
                     "it); marker-mode packets on channels 37 to 39.");
        add_commands(send, send_commands, true);
    }

    void add_scan() {
        scan = app.add_subcommand("scan", "Scan passively over HCI and decode what is heard to "
                                          "JSON lines, as decode --btsnoop prints them");
        add_radio_options(scan, scan_options.radio);
        scan->add_option("--duration", scan_options.duration_s,
                         "Seconds to scan (default: until SIGINT or SIGTERM)")
            ->check(CLI::Range(0.001, 86400.0))
            ->type_name("S");
        scan->add_option("--dedup", scan_options.dedup_ms,
                         "Drop a report equal to one printed for the same advertiser within the "
                         "last MS milliseconds")
            ->check(CLI::Range(std::uint64_t{0}, kMaxDedupMs))
            ->type_name("MS");
        scan->add_flag("--any-company", scan_options.any_company,
                       "Also decode manufacturer data of other company identifiers than 0xFFF0");
        scan->add_flag("--all", scan_options.all,
                       "Also print a line (report null) for manufacturer data the library rejects");
        add_key_options(scan, key);
        scan->add_flag("--verbose,-v", verbose, "Show the library's log lines on stderr");
    }

    void add_decode() {
        decode = app.add_subcommand(
            "decode",
            "Decode manufacturer data, advertising data or a btsnoop capture to JSON lines");
        CLI::Option *hex_inputs =
            decode
                ->add_option("HEX", inputs,
                             "Manufacturer data, company identifier first; one input per line "
                             "of standard input when none is given")
                ->type_name("")
                ->check(checked_by([](const std::string &text) { return parse_hex(text).error; }));
        CLI::Option *company_option =
            decode
                ->add_option("--company", company,
                             "The inputs lack their company identifier (as Android and bleak "
                             "hand them over); put this one in front, e.g. 0xFFF0")
                ->type_name("U16")
                ->check(checked_by(
                    [](const std::string &text) { return parse_uint(text, 0xFFFF).error; }));
        CLI::Option *ad_option = decode
                                     ->add_flag("--ad", decode_options.ad,
                                                "The inputs are raw advertising data; decode each "
                                                "manufacturer-specific structure")
                                     ->excludes(company_option);
        CLI::Option *wrap_option =
            decode->add_flag("--wrap", decode_options.wrap,
                             "Print {\"data\":\"<hex>\",\"report\":{...}} per report");
        decode->add_flag("--all", decode_options.all,
                         "Also print a line (null) for each input the library rejects");
        decode->add_flag("--any-company", decode_options.any_company,
                         "Also decode manufacturer data of companies other than 0xFFF0");
        decode->add_flag("--quiet,-q", decode_options.quiet,
                         "No line on standard error saying why an input gave no report");
        CLI::Option *btsnoop_option =
            decode
                ->add_option("--btsnoop", capture.path,
                             "Decode the advertising reports of a btsnoop capture (`btmon -w`); "
                             "- reads standard input")
                ->type_name("FILE")
                ->check(checked_by([](const std::string &path) {
                    return path.empty() ? std::string("expected a file name, or - for standard "
                                                      "input")
                                        : std::string();
                }))
                ->excludes(hex_inputs)
                ->excludes(company_option)
                ->excludes(ad_option)
                ->excludes(wrap_option);
        decode
            ->add_option("--dedup", dedup,
                         "With --btsnoop: drop a report equal to one printed for the same "
                         "advertiser within the last MS milliseconds of capture time")
            ->type_name("MS")
            ->needs(btsnoop_option)
            ->check(checked_by(
                [](const std::string &text) { return parse_uint(text, kMaxDedupMs).error; }));
        add_key_options(decode, key);
        decode->add_flag("--verbose,-v", verbose, "Show the library's log lines on stderr");
    }

    void add_explain() {
        explain = app.add_subcommand("explain", "Show how each input is taken apart, layer by "
                                                "layer, and why it gives no report");
        explain->add_option("HEX", inputs, "Manufacturer data, company identifier first")
            ->required()
            ->check(checked_by([](const std::string &text) { return parse_hex(text).error; }));
        CLI::Option *company_option =
            explain->add_option("--company", company, "The inputs lack this company identifier")
                ->type_name("U16")
                ->check(checked_by(
                    [](const std::string &text) { return parse_uint(text, 0xFFFF).error; }));
        explain->add_flag("--ad", decode_options.ad, "The inputs are raw advertising data")
            ->excludes(company_option);
        explain->add_flag("--any-company", decode_options.any_company,
                          "Also decode manufacturer data of companies other than 0xFFF0");
        explain
            ->add_option_function<std::string>(
                "--format", [this](const std::string &f) { explain_json = f == "json"; },
                "text or json (one object per input)")
            ->check(CLI::IsMember({"text", "json"}));
        add_key_options(explain, key);
    }

    void add_gateway() {
        gateway = app.add_subcommand(
            "gateway", "Bridge an MQTT broker and the air: commands from veltra/<id>/send are "
                       "advertised, reports heard are published (docs/gateway.md)");
        veltra::gateway::add_gateway_options(gateway, gateway_options);
        add_key_options(gateway, key);
        gateway->add_flag("--verbose,-v", verbose, "Show the library's log lines on stderr");
    }

    void add_hub() {
        hub = app.add_subcommand(
            "hub", "Run a site of several gateways as one: one report per frame, one state per "
                   "device, every command encoded once (docs/fleet.md)");
        veltra::hub::add_hub_options(hub, hub_options);
        add_key_options(hub, key);
        hub->add_flag("--verbose,-v", verbose, "Show the library's log lines on stderr");
    }

    // CLI11's messages, with the unknown command or argument said plainly.
    std::string failure_message(const CLI::Error &e) const {
        const CommandOptions *chosen = chosen_command();
        const CLI::App *leaf = chosen != nullptr   ? chosen->app
                               : encode->parsed()  ? encode
                               : decode->parsed()  ? decode
                               : send->parsed()    ? send
                               : scan->parsed()    ? scan
                               : list->parsed()    ? list
                               : explain->parsed() ? explain
                               : gateway->parsed() ? gateway
                               : hub->parsed()     ? hub
                                                   : &app;
        const std::vector<std::string> extra = leaf->remaining();
        std::string message = e.what();
        if (leaf == &app && !extra.empty()) {
            message = "unknown subcommand " + extra.front() +
                      "; expected encode, decode, explain, send, scan, gateway, hub or list";
        } else if ((leaf == encode || leaf == send) && !extra.empty()) {
            message = "unknown command " + extra.front() +
                      "; expected a name that `veltra list` shows, such as device_control";
        } else if (dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr && !extra.empty()) {
            std::string path;
            for (const CLI::App *at = leaf; at != nullptr; at = at->get_parent()) {
                path = at->get_name() + (path.empty() ? "" : " ") + path;
            }
            std::string words;
            for (const std::string &word : extra)
                words += " " + word;
            message = "unexpected argument" + std::string(extra.size() > 1 ? "s" : "") + ":" +
                      words + "; `" + path + " --help` lists the options";
        }
        return "veltra: " + message + "\nRun with --help for more information.\n";
    }
};

// Results on standard output, closed with the status; a failure to write
// them is a failure of the run.
int with_results(const std::function<int(std::FILE *)> &work) {
    std::FILE *results = open_results();
    if (results == nullptr) {
        complain(std::string("cannot set up the output: ") + std::strerror(errno));
        return 1;
    }
    const int status = work(results);
    return close_results(results) ? status : 1;
}

// The checks encode makes before the library sees a command: values the
// protocol cannot carry, and a frame to scramble without a key. A problem is
// complained about after where and gives the usage status.
int check_command(const CommandOptions &command, const EncodeOptions &options, bool key_known,
                  const std::string &where, const std::vector<Value> &values) {
    const std::string name(command.entry->name);
    if (const std::string problem = check_values(*command.entry, values); !problem.empty()) {
        complain(where + name + ": " + problem);
        return kUsage;
    }
    // Checked here: CLI11 names no option of a hidden group in its message.
    if (options.encrypt_alias && options.plain) {
        complain(where + "--encrypt excludes --plain");
        return kUsage;
    }
    if (options.encrypt_alias) {
        complain(where +
                 "--encrypt is deprecated: encode scrambles by default (--scramble says so, "
                 "--plain leaves the frame unscrambled)");
    }
    if (!options.plain && needs_network_key(*command.entry) && !key_known) {
        complain(where + name +
                 " scrambles with the network key: give it with --key-file FILE, --key HEX8 or "
                 "the environment variable VELTRA_KEY, or use --plain for an unscrambled frame");
        return kUsage;
    }
    return 0;
}

int encode_command(const Cli &cli, const Key &key) {
    const CommandOptions &command = *cli.chosen_command();
    std::vector<Value> values = values_of(command);
    if (const int status =
            check_command(command, cli.encode_options, key_given(cli.key), "", values);
        status != 0) {
        return status;
    }
    const Args args{command.entry, std::move(values)};
    return with_results([&](std::FILE *results) {
        return run_encode(*command.entry, args, cli.encode_options, key, results);
    });
}

int decode_command(Cli &cli, const Key &key, bool stdin_closed) {
    if (!cli.company.empty()) {
        cli.decode_options.company =
            static_cast<std::uint16_t>(*parse_uint(cli.company, 0xFFFF).value);
    }
    if (!cli.dedup.empty()) cli.capture.dedup_ms = *parse_uint(cli.dedup, kMaxDedupMs).value;
    cli.capture.all = cli.decode_options.all;
    cli.capture.any_company = cli.decode_options.any_company;
    const bool reads_stdin =
        cli.capture.path.empty() ? cli.inputs.empty() : cli.capture.path == "-";
    if (reads_stdin && stdin_closed) {
        complain("standard input is closed; give the inputs as arguments or open it");
        return 1;
    }
    std::vector<Bytes> inputs;
    for (const std::string &input : cli.inputs)
        inputs.push_back(*parse_hex(input).value);

    veltra_variable_init(key.data(), 0);
    return with_results([&](std::FILE *results) {
        if (cli.explain->parsed())
            return explain_inputs(inputs, cli.decode_options, cli.explain_json, results);
        if (!cli.capture.path.empty()) return decode_capture(cli.capture, results);
        if (!inputs.empty()) return decode_inputs(inputs, cli.decode_options, results);
        FdSource in(STDIN_FILENO, [results] { std::fflush(results); });
        return decode_lines(in, cli.decode_options, results);
    });
}

// One line of `send -`: its words parsed as encode's would be, with the
// key of the command line unless the line names its own.
LineEncoder batch_encoder(const Key &outer, bool outer_given) {
    return [outer, outer_given](const std::string &line, unsigned long number,
                                Encoded &e) -> const Command * {
        const std::string where = "line " + std::to_string(number) + ": ";
        std::vector<std::string> words{"veltra", "encode"};
        std::size_t at = 0;
        while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
            const std::size_t end = line.find_first_of(" \t", at);
            words.push_back(line.substr(at, end - at));
            at = end;
        }
        if (words.size() < 3 || find_command(words[2]) == nullptr) {
            complain(where + "unknown command " + (words.size() < 3 ? "" : words[2]) +
                     "; expected a name that `veltra list` shows, such as device_control");
            return nullptr;
        }
        Cli cli;
        std::vector<const char *> argv;
        for (const std::string &word : words)
            argv.push_back(word.c_str());
        try {
            cli.app.parse(static_cast<int>(argv.size()), argv.data());
        } catch (const CLI::ParseError &error) {
            complain(where + error.what());
            return nullptr;
        }
        const CommandOptions *command = cli.chosen_command();
        if (command == nullptr) {
            complain(where + "expected a command such as device_control");
            return nullptr;
        }
        Key key = outer;
        const bool own_key = !cli.key.text.empty() || !cli.key.file.empty();
        if (own_key) {
            const Parsed<Key> own = resolve_key(cli.key);
            if (!own) {
                complain(where + own.error);
                return nullptr;
            }
            key = *own.value;
        }
        std::vector<Value> values = values_of(*command);
        if (check_command(*command, cli.encode_options, outer_given || own_key, where, values) !=
            0) {
            return nullptr;
        }
        const Args args{command->entry, std::move(values)};
        if (encode_packets(*command->entry, args, cli.encode_options, key, e) != 0) return nullptr;
        return command->entry;
    };
}

int send_command(Cli &cli, const Key &key) {
    return with_results([&](std::FILE *results) {
        if (cli.send_from == "-") {
            return send_lines(cli.send_options, stdin, batch_encoder(key, key_given(cli.key)),
                              results);
        }
        const CommandOptions *command = cli.chosen_command();
        if (command == nullptr) {
            complain("send needs a command, or - to read commands from standard input");
            return kUsage;
        }
        std::vector<Value> values = values_of(*command);
        if (const int status =
                check_command(*command, cli.encode_options, key_given(cli.key), "", values);
            status != 0) {
            return status;
        }
        const Args args{command->entry, std::move(values)};
        Encoded e;
        if (const int status = encode_packets(*command->entry, args, cli.encode_options, key, e);
            status != 0) {
            return status;
        }
        return veltra::tool::send_command(cli.send_options, *command->entry, cli.encode_options, e,
                                          results);
    });
}

int scan_command(Cli &cli, const Key &key) {
    veltra_variable_init(key.data(), 0);
    return with_results([&](std::FILE *results) { return run_scan(cli.scan_options, results); });
}

} // namespace

int main(int argc, char **argv) {
    const bool stdin_closed = open_standard_descriptors();
    seed_random();
    Cli cli;
    try {
        cli.app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and version text go out through a stream that keeps the
        // reason a write failed.
        std::ostringstream text;
        const int status = cli.app.exit(e, text, std::cerr) == 0 ? 0 : kUsage;
        std::FILE *out = open_results();
        if (out == nullptr) return 1;
        std::fputs(text.str().c_str(), out);
        return close_results(out) ? status : 1;
    }

    if (cli.list->parsed()) {
        std::FILE *out = open_results();
        if (out == nullptr) return 1;
        if (cli.list_format == "json") {
            write_catalogue_json(out);
        } else {
            print_list(out);
        }
        return close_results(out) ? 0 : 1;
    }
    route_library_messages(cli.verbose);
    const Parsed<Key> key = resolve_key(cli.key);
    if (!key) {
        complain(key.error);
        return kUsage;
    }
    try {
        if (cli.send->parsed()) return send_command(cli, *key.value);
        if (cli.scan->parsed()) return scan_command(cli, *key.value);
        if (cli.hub->parsed()) {
            return veltra::hub::run_hub(cli.hub_options, *key.value, key_given(cli.key));
        }
        if (cli.gateway->parsed()) {
            return veltra::gateway::run_gateway(cli.gateway_options, *key.value,
                                                key_given(cli.key));
        }
        return cli.encode->parsed() ? encode_command(cli, *key.value)
                                    : decode_command(cli, *key.value, stdin_closed);
    } catch (const std::exception &e) {
        complain(std::string("internal error: ") + e.what());
        return 1;
    }
}
