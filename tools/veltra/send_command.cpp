/*
 * Builds the `send` subcommand on a CLI11 app and runs it: one command taken from the command
 * line, or a stream of them from standard input. The constructor registers the options, and
 * parsing fills options_, from_ and commands_, which run reads afterwards, so it has to come after
 * the parse. A single command is checked, then encoded, then handed to send_one. For `-`,
 * send_lines gets an encoder that takes each line through the same check and encoding with a small
 * parser of its own.
 */
#include "send_command.hpp"

#include "command_options.hpp"
#include "exit_status.hpp"
#include "quote.hpp"
#include "send.hpp"
#include "streams.hpp"

namespace veltra::tool {

namespace {

// 60 * 60 * 1000, so 3600s is the longest duration accepted. It bounds each command, not the whole
// of a batch.
constexpr std::uint64_t kMaxSendDurationMs = 3600000;

// One line of `send -`: its words parsed as encode's would be, with the
// key of the command line unless the line names its own.
LineEncoder batch_encoder(const Key &outer, bool outer_given) {
    // Both captures are copies, because the encoder outlives this call. Null tells the caller that
    // the line failed, and nothing here ends the batch.
    return [outer, outer_given](const std::string &line, unsigned long number,
                                Encoded &e) -> const Command * {
        const std::string where = "line " + std::to_string(number) + ": ";
        std::vector<std::string> words{"encode"};
        std::size_t at = 0;
        // Splits on blanks and tabs with no quoting. On the last word end is npos: substr then
        // takes the rest and the next search from npos finds nothing, which ends the loop.
        // `device_control --addr 0x0123` gives three words after the leading "encode", which the
        // parser skips as the program name.
        while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
            const std::size_t end = line.find_first_of(" \t", at);
            words.push_back(line.substr(at, end - at));
            at = end;
        }
        // A line of blanks leaves only "encode", so the size is tested before words[1] is read.
        // The command has to be the first word; its options follow it.
        if (words.size() < 2 || find_command(words[1]) == nullptr) {
            complain(where + "unknown command " + quote_input(words.size() < 2 ? "" : words[1]) +
                     "; expected a name that `veltra list` shows, such as device_control");
            return nullptr;
        }
        // A new parser and a new Shared for each line, so that no option or key of one line
        // carries over to the next. The send options are not registered here: duration and
        // interval come from the command line alone.
        CLI::App app{"", "encode"};
        Shared shared;
        const CommandChoice commands(&app, shared, false);
        app.require_subcommand(1);
        // Pointers into words, which must not change until the parse is done.
        std::vector<const char *> argv;
        for (const std::string &word : words)
            argv.push_back(word.c_str());
        try {
            app.parse(static_cast<int>(argv.size()), argv.data());
        } catch (const CLI::ParseError &error) {
            complain(where + printable(error.what()));
            return nullptr;
        }
        const CommandOptions *command = commands.chosen();
        if (command == nullptr) {
            complain(where + "expected a command such as device_control");
            return nullptr;
        }
        // The line's own key, as text or as a file, replaces the outer one for this line only. A
        // key that does not resolve fails the line rather than falling back to the outer key.
        Key key = outer;
        const bool own_key = !shared.key.text.empty() || !shared.key.file.empty();
        if (own_key) {
            const Parsed<Key> own = resolve_key(shared.key);
            if (!own) {
                complain(where + own.error);
                return nullptr;
            }
            key = *own.value;
        }
        // The values are moved into args only after check_command has seen them. A key from either
        // place counts as given.
        std::vector<Value> values = values_of(*command);
        if (check_command(*command, commands.encode_options(), outer_given || own_key, where,
                          values) != 0) {
            return nullptr;
        }
        const Args args{command->entry, std::move(values)};
        if (encode_packets(*command->entry, args, commands.encode_options(), key, e) != 0)
            return nullptr;
        // The table row is returned, since the parser and the choice made from it end with this
        // call.
        return command->entry;
    };
}

class SendRoom : public Room {
  public:
    // The base creates the subcommand first, so app() is usable when commands_ is built. The
    // callback puts the send options on the commands too, so `send --duration 5s COMMAND` and
    // `send COMMAND --duration 5s` fill the same options_.
    SendRoom(CLI::App &tool, Shared &shared)
        : Room(tool.add_subcommand(
              "send", "Encode one command as encode does and advertise its Linux packet over HCI")),
          commands_(app(), shared, true, [this](CLI::App *command) { add_send_options(command); }) {
        CLI::App *app = this->app();
        // No subcommand is allowed because `send -` has none; send itself complains when neither
        // is given.
        app->require_subcommand(0, 1);
        app->add_option("SOURCE", from_,
                        "- reads one command per line of standard input, such as "
                        "`device_control --addr 0x0123 --data 01`")
            ->type_name("")
            ->check(unlabelled(CLI::IsMember({"-"})));
        add_send_options(app);
        add_key_options(app, shared);
        // The commands are encode's: `veltra list` shows them, not this help.
        for (CLI::App *command : app->get_subcommands({}))
            command->group("");
        app->footer("COMMAND is any that `veltra list` shows, with its options as encode takes "
                    "them; `veltra send COMMAND --help` shows them all.\n"
                    "A radio-frame packet goes out on channel 37 alone (it is pre-whitened for "
                    "it); marker-mode packets on channels 37 to 39.");
    }

    int run(Shared &shared) override {
        return with_key(shared, [&](const Key &key) {
            return with_results([&](std::FILE *results) { return send(shared, key, results); });
        });
    }

  private:
    // Called for the subcommand and through the callback for commands. The options are bound to
    // options_ by reference, and the defaults named in the help repeat those of SendOptions, so
    // the two change together.
    void add_send_options(CLI::App *app) {
        add_radio_options(app, options_.radio);
        add_duration_option(app, "--duration", options_.duration_ms, kMaxSendDurationMs,
                            "Milliseconds each command is advertised, or seconds with the suffix "
                            "s; up to an hour (default 1000)")
            ->group("Sending");
        app->add_option("--interval", options_.interval_ms,
                        "Advertising interval in milliseconds, 20 to 10240 (default 100)")
            ->check(unlabelled(CLI::Range(20U, 10240U)))
            ->type_name("MS")
            ->group("Sending");
        app->add_flag("--random-address", options_.random_address,
                      "Advertise from a new static random address")
            ->group("Sending");
    }

    // Nothing goes on the air before both the check and the encoding have succeeded; the first
    // non-zero status is returned as it is.
    int send(const Shared &shared, const Key &key, std::FILE *results) {
        if (from_ == "-") {
            return send_lines(options_, stdin, batch_encoder(key, key_given(shared.key)), results);
        }
        const CommandOptions *command = commands_.chosen();
        if (command == nullptr) {
            complain("send needs a command, or - to read commands from standard input");
            return kUsage;
        }
        std::vector<Value> values = values_of(*command);
        const EncodeOptions &encode = commands_.encode_options();
        if (const int status = check_command(*command, encode, key_given(shared.key), "", values);
            status != 0) {
            return status;
        }
        const Args args{command->entry, std::move(values)};
        Encoded e;
        if (const int status = encode_packets(*command->entry, args, encode, key, e); status != 0) {
            return status;
        }
        return send_one(options_, *command->entry, encode, e, results);
    }

    SendOptions options_; // before commands_, whose options land here
    // Empty unless the source was given, and then "-", the one value its check accepts.
    std::string from_;
    CommandChoice commands_;
};

} // namespace

// The room stays at one address on the heap, which the callback's captured this and the bound
// options depend on.
std::unique_ptr<Room> send_room(CLI::App &tool, Shared &shared) {
    return std::make_unique<SendRoom>(tool, shared);
}

} // namespace veltra::tool
