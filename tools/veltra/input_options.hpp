// The inputs that decode and explain both read, and the options naming them:
// hex arguments, one hex input per line of standard input, or a btsnoop
// capture; manufacturer data with or without its company identifier, or raw
// advertising data.
#pragma once

#include "btsnoop.hpp"
#include "decode.hpp"
#include "input.hpp"
#include "room.hpp"

#include <cstdio>
#include <functional>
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

// How a room takes each source of inputs apart, results open.
struct InputReaders {
    std::function<int(std::FILE *results)> capture;                           // --btsnoop
    std::function<int(const std::vector<Bytes> &, std::FILE *results)> given; // HEX arguments
    std::function<int(Source &lines, std::FILE *results)> lines;              // standard input
};

// Reads the inputs the options name with the key of the command line in the
// library, through the reader of their source; the exit status. Standard
// input closed at start is a failure when it is read.
int read_inputs(InputOptions &options, Shared &shared, const InputReaders &readers);

} // namespace veltra::tool
