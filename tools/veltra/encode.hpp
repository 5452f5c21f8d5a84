// One command through the library: body frame, driver packets, and the
// output formats that hand them to a person, a script or a BlueZ tool.
#pragma once

#include "command_table.hpp"
#include "key.hpp"

#include <cstdio>
#include <optional>
#include <string>

namespace veltra::tool {

struct EncodeOptions {
    std::string carrier = "all"; // body, linux, android, all
    std::string mode;            // radio, a55a, 5aa5, sum; empty: by frame length
    std::string format = "text"; // text, hex, json, hcitool, btmgmt
    bool plain = false;          // --plain: leave the frame unscrambled
    bool scramble = false;       // --scramble: the default, said outright
    bool encrypt_alias = false;  // --encrypt: the old name of --scramble
};

inline constexpr const char *kCarriers[] = {"body", "linux", "android", "all"};
inline constexpr const char *kModes[] = {"radio", "a55a", "5aa5", "sum"};
inline constexpr const char *kFormats[] = {"text", "hex", "json", "hcitool", "btmgmt"};

// The packet mode (pkt_mode) a word of kModes names, -1 for any other word.
int mode_index(const std::string &word);

struct Encoded {
    Bytes body;
    std::uint8_t pkt_mode = 0;
    Bytes linux_packet; // length byte, then the advertising data
    Bytes android_packet;
    bool scrambled = true; // encoded with the library's scrambling switched on
};

struct EncodeResult {
    std::optional<Encoded> value;
    std::string error; // set when value is empty
    bool usage;        // the request, not the library, was at fault
};

// The body frame and driver packets of one command, with the library's key
// and switch as they are. mode is a word of kModes, empty for the default of
// the frame's length; need_packets refuses a packet mode the frame cannot take.
EncodeResult encode(const Command &entry, const Args &args, const std::string &mode,
                    bool need_packets = true);

// encode under the given key and switch. The library's key and switch are
// one for the process: where several threads encode (a gateway with its hub
// in one process), each sets them and encodes under one lock, so no frame is
// made under another's switch.
EncodeResult encode_under(const Key &key, bool scramble, const Command &entry, const Args &args,
                          const std::string &mode);

// The driver packets of a body frame made already, as encode makes them.
EncodeResult with_packets(Bytes body, const std::string &mode, bool need_packets = true);

// Sets the library's key and switch, then encodes without writing the
// result; a failure is complained about and gives the exit status (1 or 2),
// success 0.
int encode_packets(const Command &entry, const Args &args, const EncodeOptions &options,
                   const Key &key, Encoded &out);

// Writes the result in the chosen format.
void write_encoded(const Command &entry, const EncodeOptions &options, const Encoded &e,
                   std::FILE *results);

// Encodes and writes the result; returns the exit status (0, 1 or 2).
int run_encode(const Command &entry, const Args &args, const EncodeOptions &options, const Key &key,
               std::FILE *results);

} // namespace veltra::tool
