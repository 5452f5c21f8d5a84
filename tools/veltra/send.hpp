// `veltra send`: a command's Linux packet advertised for a while, one
// command or one per line of standard input.
#pragma once

#include "encode.hpp"
#include "radio.hpp"

#include <cstdio>
#include <functional>
#include <string>

namespace veltra::tool {

struct SendOptions {
    RadioOptions radio;
    std::uint64_t duration_ms = 1000;
    unsigned interval_ms = 100;
    bool random_address = false;
};

// The channel map of an encoded command: the radio frame is pre-whitened for
// channel 37, so any other channel would put it on the air scrambled.
std::uint8_t channels_for(const Encoded &e);

// Advertises one encoded command and writes what encode writes, then the
// time on air. Returns the exit status.
int send_one(const SendOptions &options, const Command &entry, const EncodeOptions &encode,
             const Encoded &e, std::FILE *results);

// Turns input line number n into its command's packets, complaining on
// failure; returns the command's row, or null.
using LineEncoder =
    std::function<const Command *(const std::string &line, unsigned long n, Encoded &e)>;

// Advertises one command per line of in, each for the duration, writing a
// JSON line per command sent. Bad lines are complained about and skipped;
// the status is 1 when any line failed.
int send_lines(const SendOptions &options, std::FILE *in, const LineEncoder &encode,
               std::FILE *results);

} // namespace veltra::tool
