/*
 * Builds the command line from the list of rooms, parses it and runs the chosen room, turning each
 * outcome into an exit status. Shared is filled in by the parse and then handed to the room, so
 * the rooms must exist before parsing and read it only in run. The helpers below give rooms common
 * checks and options, and wrap their work with the key and the results stream. Mistakes in the
 * command line give the usage status, while failed output and exceptions from a room give the
 * failure status.
 */
#include "room.hpp"

#include "exit_status.hpp"
#include "streams.hpp"

#include <veltra/veltra.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <sys/random.h>
#include <unistd.h>

namespace veltra::tool {

namespace {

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
        // Without kernel randomness, the process id keeps two runs that read the same nanoseconds
        // apart.
        seed = static_cast<unsigned>(now.tv_nsec) ^ static_cast<unsigned>(getpid());
    }
    std::srand(seed);
}

// Help shows each option's own value form: CLI11 would add its checks'
// descriptions ("FILE:FILE", "MS:UINT in [1 - 60000]"), and a list of words
// reads as the words ("TEXT:{3.1.1,5}" as "3.1.1|5").
class OwnForms : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option *opt) const override {
        const std::string text = CLI::Formatter::make_option_opts(opt);
        const std::string full = opt->get_type_name();
        const std::size_t colon = full.find(':');
        // Only text that begins with the type name is rewritten; an option without a check
        // description has no colon and stays as CLI11 wrote it.
        if (colon == std::string::npos || text.rfind(" " + full, 0) != 0) return text;
        std::string form = full.substr(0, colon);
        const std::string checks = full.substr(colon + 1);
        if (form == "TEXT" && checks.starts_with("{") && checks.ends_with("}")) {
            form = checks.substr(1, checks.size() - 2);
            std::replace(form.begin(), form.end(), ',', '|');
        }
        // The 1 counts the leading space, so whatever CLI11 put after the type name, such as a
        // default, is kept.
        return " " + form + text.substr(full.size() + 1);
    }
};

// The deepest subcommand the command line reached.
const CLI::App *leaf_of(const CLI::App &tool) {
    const CLI::App *leaf = &tool;
    // Without an argument get_subcommands gives the subcommands that were parsed, so the walk ends
    // where the command line did.
    for (std::vector<CLI::App *> chosen = leaf->get_subcommands(); !chosen.empty();
         chosen = leaf->get_subcommands()) {
        leaf = chosen.front();
    }
    return leaf;
}

std::string path_of(const CLI::App *leaf) {
    std::string path;
    // Walks up to the root and puts each name in front: "scan" becomes "veltra scan".
    for (const CLI::App *at = leaf; at != nullptr; at = at->get_parent())
        path = at->get_name() + (path.empty() ? "" : " ") + path;
    return path;
}

// Where the command line names a subcommand that does not exist: what to say.
std::string unknown_subcommand(const CLI::App &tool, const CLI::App *leaf) {
    const std::vector<std::string> extra = leaf->remaining();
    // A leftover that starts with a dash is an unknown option, not a name, and is left to the
    // other messages.
    if (extra.empty() || extra.front().starts_with("-")) return {};
    // The empty filter asks for all subcommands defined, parsed or not. Where there are none, a
    // leftover word is a surplus argument.
    const std::vector<const CLI::App *> known = leaf->get_subcommands({});
    if (known.empty()) return {};
    if (leaf != &tool) {
        return "unknown command " + extra.front() +
               "; expected a name that `veltra list` shows, such as device_control";
    }
    std::string names;
    for (std::size_t i = 0; i < known.size(); ++i) {
        // Three names read "a, b or c" and two read "a or b"; the first gets no separator even
        // when it is also the last.
        names += (i == 0 ? "" : i + 1 == known.size() ? " or " : ", ") + known[i]->get_name();
    }
    return "unknown subcommand " + extra.front() + "; expected " + names;
}

// CLI11's messages, with the unknown command or argument said plainly.
std::string failure_message(const CLI::App &tool, const CLI::Error &e) {
    const CLI::App *leaf = leaf_of(tool);
    const std::vector<std::string> extra = leaf->remaining();
    std::string message = e.what();
    // The unknown name is tried first, whatever error CLI11 raised, because a mistyped subcommand
    // can also surface as a missing one.
    if (std::string unknown = unknown_subcommand(tool, leaf); !unknown.empty()) {
        message = std::move(unknown);
    } else if (dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr && !extra.empty()) {
        std::string words;
        for (const std::string &word : extra)
            words += " " + word;
        message = "unexpected argument" + std::string(extra.size() > 1 ? "s" : "") + ":" + words +
                  "; `" + path_of(leaf) + " --help` lists the options";
    }
    return "veltra: " + message + "\nRun with --help for more information.\n";
}

} // namespace

int run_tool(int argc, char **argv, std::span<const RoomMaker> makers) {
    Shared shared;
    // Done before anything opens a file: a new descriptor takes the lowest free number, so on a
    // closed standard stream it could take that stream's place.
    shared.stdin_closed = open_standard_descriptors();
    seed_random();
    CLI::App tool{"Encode commands and decode advertisements of the veltra BLE protocol.",
                  "veltra"};
    tool.formatter(std::make_shared<OwnForms>());
    tool.require_subcommand(1);
    tool.set_version_flag("--version", version_text(), "Show the tool's and the library's version");
    tool.add_flag("--verbose,-v", shared.verbose,
                  "Show the library's own log lines on standard error");
    // The rooms own the variables their options write to, so they have to live through the parse;
    // the CLI::App each one points to belongs to tool.
    std::vector<std::unique_ptr<Room>> rooms;
    for (const RoomMaker make : makers)
        rooms.push_back(make(tool, shared));
    tool.failure_message(
        [&tool](const CLI::App *, const CLI::Error &e) { return failure_message(tool, e); });
    try {
        tool.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help for a subcommand that does not exist is no help: say so.
        if (dynamic_cast<const CLI::CallForHelp *>(&e) != nullptr ||
            dynamic_cast<const CLI::CallForAllHelp *>(&e) != nullptr) {
            if (const std::string unknown = unknown_subcommand(tool, leaf_of(tool));
                !unknown.empty()) {
                complain(unknown + "\nRun with --help for more information.");
                return kUsage;
            }
        }
        // Help and version text go out through a stream that keeps the
        // reason a write failed.
        std::ostringstream text;
        // exit writes help and version text to the string stream and errors to standard error. It
        // returns 0 for the former; CLI11's various error codes all become kUsage.
        const int status = tool.exit(e, text, std::cerr) == 0 ? kSuccess : kUsage;
        std::FILE *out = open_results();
        if (out == nullptr) return kFailure;
        std::fputs(text.str().c_str(), out);
        return close_results(out) ? status : kFailure;
    }
    // Waits for the parse, which sets verbose.
    route_library_messages(shared.verbose);
    for (const std::unique_ptr<Room> &room : rooms) {
        // require_subcommand(1) allows exactly one room on the command line, so the first one
        // parsed is the one to run.
        if (!room->app()->parsed()) continue;
        try {
            return room->run(shared);
        } catch (const std::exception &e) {
            complain(std::string("internal error: ") + e.what());
            return kFailure;
        }
    }
    return kUsage; // CLI11 requires a subcommand: not reached
}

// Giving both options is a parse error. The form of --key is checked while parsing, but for
// --key-file only that the file exists; the key itself is resolved in with_key.
void add_key_options(CLI::App *app, Shared &shared) {
    CLI::Option *file = app->add_option("--key-file", shared.key.file,
                                        "File holding the network key (8 hex digits)")
                            ->check(unlabelled(CLI::ExistingFile))
                            ->type_name("FILE")
                            ->group("Network key");
    app->add_option("--key", shared.key.text,
                    "Network key, 8 hex digits; visible to other users in the process list, "
                    "prefer --key-file or VELTRA_KEY")
        ->check(checked_by(key_text_problem))
        ->excludes(file)
        ->type_name("HEX8")
        ->group("Network key");
}

void add_verbose_flag(CLI::App *app, Shared &shared) {
    app->add_flag("--verbose,-v", shared.verbose, "Show the library's log lines on stderr");
}

CLI::Validator checked_by(std::function<std::string(const std::string &)> problem) {
    // CLI11 lets a validator rewrite the text; problem takes it as const, so the value passes
    // through unchanged. An empty string means accepted.
    return CLI::Validator([problem](std::string &text) { return problem(text); }, "");
}

CLI::Validator unlabelled(CLI::Validator check) {
    return check.description("");
}

void one_of(CLI::Option *option, const std::vector<std::string> &words) {
    std::string form;
    for (const std::string &word : words)
        form += (form.empty() ? "" : "|") + word;
    option->check(unlabelled(CLI::IsMember(words)))->type_name(form);
}

CLI::Option *add_duration_option(CLI::App *app, const std::string &name, std::uint64_t &ms,
                                 std::uint64_t max_ms, const std::string &description) {
    return app
        ->add_option_function<std::string>(
            name,
            [&ms, max_ms](const std::string &text) { ms = *parse_duration_ms(text, max_ms).value; },
            description)
        ->check(checked_by(
            [max_ms](const std::string &text) { return parse_duration_ms(text, max_ms).error; }))
        ->type_name("MS");
}

int with_key(const Shared &shared, const std::function<int(const Key &)> &work) {
    const Parsed<Key> key = resolve_key(shared.key);
    if (!key) {
        complain(key.error);
        return kUsage;
    }
    return work(*key.value);
}

int with_results(const std::function<int(std::FILE *)> &work) {
    std::FILE *results = open_results();
    if (results == nullptr) {
        complain(std::string("cannot set up the output: ") + std::strerror(errno));
        return kFailure;
    }
    // The status of work counts only if closing succeeds, since buffered output may fail to be
    // written as late as that.
    const int status = work(results);
    return close_results(results) ? status : kFailure;
}

} // namespace veltra::tool
