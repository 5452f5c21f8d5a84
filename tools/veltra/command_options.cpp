/*
 * Turns the command catalogue into CLI11 subcommands, then reads back and checks what the user
 * typed. The constructor binds each option to a string in its command's record and the output
 * options to one shared EncodeOptions. After parsing, chosen finds the record, values_of converts
 * its text to one value per parameter, and check_command judges those values together with the
 * flags and the key. The text, options and parameter lists share one index throughout.
 */
#include "command_options.hpp"

#include "exit_status.hpp"
#include "streams.hpp"

#include <algorithm>
#include <iterator>

namespace veltra::tool {

namespace {

void add_output_options(CLI::App *app, EncodeOptions &options) {
    const auto words = [](const auto &list) {
        return std::vector<std::string>(std::begin(list), std::end(list));
    };
    one_of(app->add_option("--carrier", options.carrier,
                           "body frame, Linux packet, Android packet or all (default all)")
               ->group("Output"),
           words(kCarriers));
    one_of(app->add_option("--mode", options.mode,
                           "packet mode: radio frame (pkt_mode 0), marker a55a (1), marker 5aa5 "
                           "(2) or sum (3); default radio for 16-byte frames, a55a for 22-byte "
                           "ones")
               ->group("Output"),
           words(kModes));
    one_of(app->add_option("--format", options.format,
                           "text, hex (a line per carrier), json, hcitool or btmgmt (default text)")
               ->group("Output"),
           words(kFormats));
    // Kept in a variable because --scramble, added next, needs it for its exclusion.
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

} // namespace

std::string summary_of(const Command &entry) {
    return std::string(entry.summary) + "; " + frames_text(entry);
}

CommandChoice::CommandChoice(CLI::App *parent, Shared &shared, bool fallthrough,
                             const std::function<void(CLI::App *)> &more) {
    commands_.reserve(command_table().size());
    for (const Command &entry : command_table()) {
        // The text vector gets its full size before any option is bound: each option writes into
        // command.text[i] by reference, so resizing the vector later would leave the options
        // pointing at freed strings.
        CommandOptions &command = commands_.emplace_back(CommandOptions{
            &entry,
            parent->add_subcommand(std::string(entry.name),
                                   summary_of(entry) + "; calls " + function_of(entry)),
            std::vector<std::string>(entry.params().size()),
            {}});
        for (std::size_t i = 0; i < entry.params().size(); ++i) {
            const Param &param = entry.params()[i];
            // The null entry keeps options in step with params, which values_of relies on when it
            // uses one index for both.
            if (!param.caller_facing()) {
                command.options.push_back(nullptr);
                continue;
            }
            // The check runs during parsing, after this loop has ended, so param must refer to the
            // catalogue row itself and not to a local copy. It reports only the error; the parsed
            // value is dropped and values_of parses the text again.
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
        // Every command writes to the same encode_options_, so this object must stay in place
        // until parsing is done.
        add_output_options(command.app, encode_options_);
        add_key_options(command.app, shared);
        add_verbose_flag(command.app, shared);
        // The default is an empty function, and calling one would throw.
        if (more) more(command.app);
        command.app->fallthrough(fallthrough);
    }
}

const CommandOptions *CommandChoice::chosen() const {
    const auto chosen = std::find_if(commands_.begin(), commands_.end(),
                                     [](const CommandOptions &c) { return c.app->parsed(); });
    return chosen != commands_.end() ? &*chosen : nullptr;
}

std::vector<Value> values_of(const CommandOptions &command) {
    std::vector<Value> values;
    for (std::size_t i = 0; i < command.entry->params().size(); ++i) {
        const Param &param = command.entry->params()[i];
        // The null test comes first because parameters that are not caller-facing have no option
        // to count.
        if (command.options[i] != nullptr && command.options[i]->count() > 0) {
            // Dereferenced without a test because the option's check has already accepted this
            // same text for this parameter.
            values.push_back(*parse_value(param, command.text[i]).value);
        } else {
            // Here given stays false, which lets the binder tell an absent block from one that was
            // typed.
            Value fallback;
            fallback.number = param.fallback;
            values.push_back(std::move(fallback));
        }
    }
    return values;
}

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
    // Only a warning: the command goes on and is scrambled as it would be without the flag.
    if (options.encrypt_alias) {
        complain(where +
                 "--encrypt is deprecated: encode scrambles by default (--scramble says so, "
                 "--plain leaves the frame unscrambled)");
    }
    // With --plain no key is asked for, whatever the command's row says.
    if (!options.plain && needs_network_key(*command.entry) && !key_known) {
        complain(where + name +
                 " scrambles with the network key: give it with --key-file FILE, --key HEX8 or "
                 "the environment variable VELTRA_KEY, or use --plain for an unscrambled frame");
        return kUsage;
    }
    return 0;
}

} // namespace veltra::tool
