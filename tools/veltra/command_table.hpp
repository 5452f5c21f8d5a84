// The one description of every command the tool encodes: its name (the C
// function without "veltra_"), its parameters with their kinds and sizes, and
// the call. Option parsing, help and `veltra list` are all made from it.
#pragma once

#include "hex.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::tool {

enum class Kind {
    U8,
    U16,
    U32,
    Data,  // hex, a count between min and max: a pointer and a length
    Block, // hex, exactly max bytes: a pointer
    Addrs, // comma-separated 16-bit addresses: a pointer and a count
};

struct Param {
    const char *name; // the C parameter
    Kind kind;
    std::uint32_t min = 0; // Bytes, Block, Addrs: fewest bytes or addresses
    std::uint32_t max = 0; // ... and most
    bool required = true;
    std::uint32_t fallback = 0;   // integer value when not given
    const char *option = nullptr; // option name when the C name would clash

    // Not required; an integer takes value, a pointer becomes NULL.
    constexpr Param or_default(std::uint32_t value = 0) const {
        Param p = *this;
        p.required = false;
        p.fallback = value;
        return p;
    }
    constexpr Param as(const char *option_name) const {
        Param p = *this;
        p.option = option_name;
        return p;
    }
};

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

// The checks of one parameter on its option text: range, size, count.
Parsed<Value> parse_value(const Param &param, std::string_view text);

// The values of one command, in the order of its parameters.
struct Args {
    std::span<const Param> params;
    std::vector<Value> values;
};

using Invoke = int (*)(const Args &args, std::uint8_t *out, std::uint32_t out_len);

struct CommandRow {
    const char *name;
    const char *summary;
    std::vector<Param> params;
    Invoke invoke;
    // Bytes and addresses that share this many payload bytes (0: no limit).
    std::uint32_t shared_room = 0;

    std::string function() const { return std::string("veltra_") + name; }
};

// The problem when a row's data and addresses overflow their shared room.
std::string check_shared_room(const CommandRow &entry, const std::vector<Value> &values);

const std::vector<CommandRow> &command_table();
const CommandRow *find_command(std::string_view name);

} // namespace veltra::tool
