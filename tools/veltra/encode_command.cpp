/*
 * Carries out the encode subcommand, whose own subcommands are the commands to encode. run takes
 * the values of the chosen command, has them checked, and only then goes on to the key and the
 * results stream, with run_encode as the innermost step.
 */
#include "encode_command.hpp"

#include "command_options.hpp"

namespace veltra::tool {

namespace {

class EncodeRoom : public Room {
  public:
    EncodeRoom(CLI::App &tool, Shared &shared)
        : Room(tool.add_subcommand("encode",
                                   "Encode one command into its body frame and driver packets")),
          commands_(app(), shared, false) {
        // Parsing fails unless exactly one command is named, which is why run can dereference
        // chosen() without a test.
        app()->require_subcommand(1);
        app()->footer(
            "Commands take their C parameters as options; `veltra list` shows them. Every "
            "command also takes the output options --carrier body|linux|android|all, --mode, "
            "--format text|hex|json|hcitool|btmgmt, --plain or --scramble, and the network key "
            "as --key-file FILE, --key HEX8 or VELTRA_KEY; `veltra encode COMMAND --help` "
            "shows them all.");
    }

    int run(Shared &shared) override {
        const CommandOptions &command = *commands_.chosen();
        std::vector<Value> values = values_of(command);
        const EncodeOptions &options = commands_.encode_options();
        // The check needs values while they are still in place; the move into args below empties
        // them. A nonzero status ends the run before a key is asked for.
        if (const int status = check_command(command, options, key_given(shared.key), "", values);
            status != 0) {
            return status;
        }
        const Args args{command.entry, std::move(values)};
        return with_key(shared, [&](const Key &key) {
            // The results stream is asked for inside the key's callback, so output is not begun
            // until there is a key to encode with.
            return with_results([&](std::FILE *results) {
                return run_encode(*command.entry, args, options, key, results);
            });
        });
    }

  private:
    CommandChoice commands_;
};

} // namespace

std::unique_ptr<Room> encode_room(CLI::App &tool, Shared &shared) {
    return std::make_unique<EncodeRoom>(tool, shared);
}

} // namespace veltra::tool
