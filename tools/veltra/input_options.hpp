// The inputs that decode and explain both read, and the options naming them:
// hex arguments, one hex input per line of standard input, or a btsnoop
// capture; manufacturer data with or without its company identifier, or raw
// advertising data.
#pragma once

#include "btsnoop.hpp"
#include "decode.hpp"
#include "room.hpp"

#include <string>
#include <vector>

namespace veltra::tool {

struct InputOptions {
    std::vector<std::string> hex; // the HEX arguments
    std::string company;          // --company as given
    std::string capture_path;     // --btsnoop: a file, or - for standard input
    DecodeOptions decode;         // --ad, --any-company; company once resolved

    CLI::Option *hex_option = nullptr;
    CLI::Option *company_option = nullptr;
    CLI::Option *ad_option = nullptr;
    CLI::Option *capture_option = nullptr;

    // The HEX arguments as bytes, and --company resolved into decode.
    std::vector<Bytes> inputs();
    // Whether the inputs come from standard input.
    bool reads_stdin() const;
};

// Adds HEX, --company, --ad, --any-company and --btsnoop to app.
void add_input_options(CLI::App *app, InputOptions &options);

// The problem with reading standard input when it was closed at start, or "".
std::string closed_stdin_problem(const InputOptions &options, const Shared &shared);

} // namespace veltra::tool
