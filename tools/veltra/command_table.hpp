// The tool's view of the command catalogue: an option per caller-facing
// parameter, the checks of its text against what the protocol carries, and
// the call through the catalogue's binder.
#pragma once

#include "hex.hpp"

#include <command_catalogue.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::tool {

using catalogue::Command;
using catalogue::Param;

// "veltra_device_control" for device_control.
std::string function_of(const Command &command);
// "16 bytes", "16 or 22 bytes", ...
std::string frames_text(const Command &command);
// "--long-payload" for long_payload, unless the row names the option.
std::string option_name(const Param &param);
// "U16", "HEX", ...: the value's form in help and listings.
std::string value_form(const Param &param);
// One line of help: the accepted values.
std::string describe(const Param &param);

// A parsed option value.
struct Value {
    std::uint64_t number = 0;
    Bytes bytes;
    std::vector<std::uint16_t> addrs;
    bool given = false;
};

// Whether a parameter's value is one number (an integer, address, scene id
// or payload length).
bool is_integer(catalogue::Kind kind);

// The checks of one parameter on its option text: range, size, count.
Parsed<Value> parse_value(const Param &param, std::string_view text);

// The values of one command, one per parameter of its row (unused for
// lengths and the out buffer).
struct Args {
    const Command *command;
    std::vector<Value> values;
};

// What the values together ask that the protocol cannot carry: data beyond
// its room for the chosen payload length, data and addresses beyond their
// shared room, group members without a bit. Empty when they fit.
std::string check_values(const Command &command, const std::vector<Value> &values);

// Whether the frame depends on the network key: its payload is scrambled
// with it, or carries it.
bool needs_network_key(const Command &command);

// Calls the command's C function with the values and the frame buffer.
int invoke(const Args &args, std::uint8_t *out, std::uint32_t out_len);

std::span<const Command> command_table();
const Command *find_command(std::string_view name);

} // namespace veltra::tool
