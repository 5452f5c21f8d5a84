// A subcommand of the tool is a room: its options, its help and its run
// function live together, and main.cpp only lists the rooms. A room is made
// by a RoomMaker, which adds the room's subcommand to the tool's command line
// and returns the room; after parsing, the chosen room runs.
//
// A new subcommand adds a file NAME_command.cpp with a RoomMaker and one line
// in main.cpp's list; nothing else in the tool changes.
#pragma once

#include "key.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace veltra::tool {

// What every room shares: the tool's global options and the network key
// options that the rooms add for themselves.
struct Shared {
    bool verbose = false;
    bool stdin_closed = false; // standard input was closed when the tool started
    KeySource key;
};

class Room {
  public:
    explicit Room(CLI::App *app) : app_(app) {}
    virtual ~Room() = default;
    Room(const Room &) = delete;
    Room &operator=(const Room &) = delete;

    CLI::App *app() const { return app_; }
    // The exit status of the room, once the command line chose it.
    virtual int run(Shared &shared) = 0;

  private:
    CLI::App *app_;
};

using RoomMaker = std::unique_ptr<Room> (*)(CLI::App &tool, Shared &shared);

// Parses the command line, runs the room it chose and returns the exit status.
int run_tool(int argc, char **argv, std::span<const RoomMaker> rooms);

// --key-file and --key, landing in shared.key.
void add_key_options(CLI::App *app, Shared &shared);
// --verbose and -v, for the options after a room's name.
void add_verbose_flag(CLI::App *app, Shared &shared);

// A CLI11 check from a function giving the problem with a text, empty when fine.
CLI::Validator checked_by(std::function<std::string(const std::string &)> problem);

// check without its description, which CLI11 would add to the value form
// in help ("TEXT:FILE"): each option names its own form with type_name.
CLI::Validator unlabelled(CLI::Validator check);
// A check that the text is one of words, shown in help as "a|b|c".
void one_of(CLI::Option *option, const std::vector<std::string> &words);

// An option taking a length of time as parse_duration_ms does: milliseconds,
// or seconds with the suffix s. Help shows it as MS.
CLI::Option *add_duration_option(CLI::App *app, const std::string &name, std::uint64_t &ms,
                                 std::uint64_t max_ms, const std::string &description);

// Runs work with the key of the command line; a key that cannot be read is
// complained about and gives the usage status.
int with_key(const Shared &shared, const std::function<int(const Key &)> &work);

// Runs work with results on standard output, closed with the status; a
// failure to write them is a failure of the run.
int with_results(const std::function<int(std::FILE *)> &work);

} // namespace veltra::tool
