// A subcommand per command of the catalogue, as encode and send offer them:
// an option per caller-facing parameter, the output options of encode and
// the key options, and the checks made before the library sees the command.
#pragma once

#include "command_table.hpp"
#include "encode.hpp"
#include "room.hpp"

#include <string>
#include <vector>

namespace veltra::tool {

// Each command's subcommand keeps the raw text of its options until one is chosen.
struct CommandOptions {
    const Command *entry;
    CLI::App *app;
    std::vector<std::string> text;
    std::vector<CLI::Option *> options; // NULL for the lengths and the out buffer
};

class CommandChoice {
  public:
    // Adds a subcommand per command under parent; fallthrough lets the
    // parent's own options follow the command's; more adds options of the
    // parent's to each command, so that the command's help shows them too.
    CommandChoice(CLI::App *parent, Shared &shared, bool fallthrough,
                  const std::function<void(CLI::App *)> &more = {});

    // The command the command line chose, or null.
    const CommandOptions *chosen() const;
    const EncodeOptions &encode_options() const { return encode_options_; }

  private:
    EncodeOptions encode_options_;
    std::vector<CommandOptions> commands_;
};

// "device_control's summary; 16 bytes"
std::string summary_of(const Command &entry);

// The values of the chosen command: each option's, or its parameter's fallback.
std::vector<Value> values_of(const CommandOptions &command);

// The checks encode makes before the library sees a command: values the
// protocol cannot carry, and a frame to scramble without a key. A problem is
// complained about after where and gives the usage status; 0 when fine.
int check_command(const CommandOptions &command, const EncodeOptions &options, bool key_known,
                  const std::string &where, const std::vector<Value> &values);

} // namespace veltra::tool
