/*
 * Translates between the catalogue's parameter rows and the text, values and C calls of the tool.
 * The naming and describing functions produce help from a row, and parse_value turns one option's
 * text into a Value or an error. Limits that depend on several values at once wait for
 * check_values, which runs on the complete list. Finally invoke hands that list to the catalogue's
 * binder through ToolArguments. Value lists hold one entry per parameter in row order, including
 * parameters that are not caller-facing, because lookups go by index.
 */
#include "command_table.hpp"

#include <algorithm>

namespace veltra::tool {

namespace {

using catalogue::Kind;
using catalogue::kLongPayload;
using catalogue::kNoRoom;
using catalogue::kShortPayload;

// An empty block still needs a real pointer: the library rejects NULL data.
constexpr std::uint8_t kNoBytes[1] = {0};

// Equal bounds read as one count: 4 and 4 give "exactly 4 bytes", 1 and 4 give "1 to 4 bytes".
std::string count_range(std::uint32_t min, std::uint32_t max, const char *unit) {
    if (min == max) return "exactly " + std::to_string(max) + " " + unit;
    return std::to_string(min) + " to " + std::to_string(max) + " " + unit;
}

// Why a value has the limit it has.
std::string limit_reason(Kind kind) {
    switch (kind) {
    case Kind::Address:
    case Kind::Addrs:
        return "12 bits of a device address are sent";
    case Kind::SceneId:
        return "24 bits of a scene identifier are sent";
    default:
        // Empty means there is nothing to explain, and callers then leave out the parentheses.
        return {};
    }
}

std::string hex4(std::uint32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text = "0x";
    // Takes the digits from the top down, so 0x134 becomes 0x0134 with its leading zero; bits
    // above the low 16 are not shown.
    for (int shift = 12; shift >= 0; shift -= 4)
        text += digits[(value >> shift) & 0xF];
    return text;
}

// The largest room the data has, over the payload lengths the command uses.
std::uint32_t widest_room(const Param &param) {
    // One option is parsed before the payload length is known, so its text is held to the larger
    // limit here and room_problem applies the exact one later.
    return static_cast<std::uint32_t>(std::max(param.room.short_payload, param.room.long_payload));
}

// The payload length the values choose: the switch, or the only one there is.
int payload_len_of(const Command &command, const std::vector<Value> &values) {
    const auto params = command.params();
    for (std::size_t i = 0; i < params.size(); ++i) {
        // A switch that callers can set decides by being zero or not. Without one, the row's frame
        // kind decides, and everything but Short counts as long.
        if (params[i].kind == Kind::PayloadLength && params[i].caller_facing()) {
            return values.at(i).number != 0 ? kLongPayload : kShortPayload;
        }
    }
    return command.frames == catalogue::Frames::Short ? kShortPayload : kLongPayload;
}

std::string room_problem(const Command &command, const std::vector<Value> &values) {
    const auto params = command.params();
    const int payload_len = payload_len_of(command, values);
    std::size_t addresses = 0;
    std::string addrs_option;
    // Addresses are counted in a pass of their own so that the total is complete wherever the data
    // parameter stands in the row.
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (params[i].kind == Kind::Addrs && params[i].role == catalogue::Role::Pointer) {
            addresses += values.at(i).addrs.size();
            addrs_option = option_name(params[i]);
        }
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Param &p = params[i];
        // The first data pointer settles the result: each path below returns, so later ones are
        // not looked at.
        if (p.kind != Kind::Data || p.role != catalogue::Role::Pointer) continue;
        const std::size_t used = values.at(i).bytes.size();
        const int room = p.room.for_payload(payload_len);
        if (p.shares_room) {
            // Each address takes one byte from the data's room. With a room of 10, 4 data bytes
            // and 6 addresses just fit, while a seventh address makes 11 and is reported.
            const std::size_t total = used + addresses;
            if (total <= static_cast<std::size_t>(room)) return {};
            return addrs_option + " and " + option_name(p) + " share " + std::to_string(room) +
                   " payload bytes (one per address); got " + std::to_string(total);
        }
        if (used <= static_cast<std::size_t>(room)) return {};
        std::string problem = option_name(p) + ": at most " + std::to_string(room) +
                              " bytes fit a " + std::to_string(payload_len) +
                              "-byte payload; got " + std::to_string(used);
        const int other =
            p.room.for_payload(payload_len == kShortPayload ? kLongPayload : kShortPayload);
        // The other payload length is suggested only when the command has room there and this data
        // would fit it, so the hint never leads to a second refusal over size.
        if (other != kNoRoom && used <= static_cast<std::size_t>(other)) {
            problem += " (--long-payload " + std::string(payload_len == kShortPayload ? "1" : "0") +
                       " takes " + std::to_string(other) + ")";
        }
        return problem;
    }
    return {};
}

// Each group member needs its bit: a low byte other than 0, less than
// `window` above the first address's low byte (offsets wrap).
std::string window_problem(const Param &param, const std::vector<std::uint16_t> &addrs) {
    // A window of 0 means the parameter has no such limit, and an empty list has no first address
    // to measure from.
    if (param.window == 0 || addrs.empty()) return {};
    const auto base = static_cast<std::uint8_t>(addrs.front());
    for (const std::uint16_t addr : addrs) {
        const auto low = static_cast<std::uint8_t>(addr);
        // The subtraction is done in int, so the cast brings it back to one byte and makes it
        // wrap. With a first low byte of 0xFE and a window of 4, low byte 0x01 is at offset 3 and
        // passes, 0xFD is at offset 255 and fails, and 0x00 is refused although its offset is 2.
        if (low != 0 && static_cast<std::uint8_t>(low - base) < param.window) continue;
        return option_name(param) + ": " + hex4(addr) +
               " has no bit in the group bitmap: only low bytes are sent, each 0 to " +
               std::to_string(param.window - 1) + " above the first address's (" +
               hex4(addrs.front()) + "), and never 0";
    }
    return {};
}

// The values in C order, as the binder asks for them.
class ToolArguments final : public catalogue::Arguments {
  public:
    // Keeps a reference to the values and a bare pointer to the buffer, so both must outlive this
    // object.
    ToolArguments(const std::vector<Value> &values, std::uint8_t *out, std::uint32_t out_len)
        : values_(values), out_(out), out_len_(out_len) {}

    std::uint32_t value(const Command &, std::size_t index) override {
        return static_cast<std::uint32_t>(values_.at(index).number);
    }
    Bytes bytes(const Command &row, std::size_t index) override {
        const Value &v = values_.at(index);
        const auto count = static_cast<std::int64_t>(v.bytes.size());
        // Data without bytes passes the placeholder's address with a count of 0, so the
        // placeholder's content is outside the stated length.
        if (row.params()[index].kind == Kind::Data) {
            return {v.bytes.empty() ? kNoBytes : v.bytes.data(), count};
        }
        // For other byte parameters a null pointer says the option was absent, so given decides
        // and not the size.
        return {v.given ? v.bytes.data() : nullptr, count};
    }
    Addresses addresses(const Command &, std::size_t index) override {
        const Value &v = values_.at(index);
        // An empty list is passed as null with a count of 0, unlike empty data.
        return {v.addrs.empty() ? nullptr : v.addrs.data(),
                static_cast<std::int64_t>(v.addrs.size())};
    }
    Out out() override { return {out_, out_len_}; }

  private:
    const std::vector<Value> &values_;
    std::uint8_t *out_;
    std::uint32_t out_len_;
};

} // namespace

std::string function_of(const Command &command) {
    return "veltra_" + std::string(command.name);
}

std::string frames_text(const Command &command) {
    // A note in the row replaces the text derived from the frame kind.
    if (!command.frames_note.empty()) return std::string(command.frames_note);
    switch (command.frames) {
    case catalogue::Frames::Short:
        return "16 bytes";
    case catalogue::Frames::Long:
        return "22 bytes";
    case catalogue::Frames::Either:
        return "16 or 22 bytes";
    }
    return {};
}

std::string option_name(const Param &param) {
    std::string name(param.option.empty() ? param.name : param.option);
    std::replace(name.begin(), name.end(), '_', '-');
    return "--" + name;
}

std::string value_form(const Param &param) {
    switch (param.kind) {
    case Kind::Block:
    case Kind::Data:
        return "HEX";
    case Kind::Addrs:
        return "ADDR,...";
    default:
        return param.type == catalogue::CType::U8    ? "U8"
               : param.type == catalogue::CType::U16 ? "U16"
                                                     : "U32";
    }
}

std::string describe(const Param &param) {
    std::string text;
    switch (param.kind) {
    case Kind::Block:
        text = "hex, " + count_range(param.min, param.max, "bytes");
        break;
    case Kind::Data:
        text = "hex, " + count_range(param.min, widest_room(param), "bytes");
        if (param.shares_room) {
            // The range above shows the widest room, so when both payload lengths can carry data
            // the short one's limit is added.
            text += ", one less per address";
        } else if (param.room.short_payload != kNoRoom && param.room.long_payload != kNoRoom) {
            text +=
                " (at most " + std::to_string(param.room.short_payload) + " with --long-payload 0)";
        }
        break;
    case Kind::Addrs:
        text = "comma-separated addresses of 0 to 4095, " + count_range(param.min, param.max, "");
        if (param.window != 0) {
            text += "; each low byte at most " + std::to_string(param.window - 1) +
                    " above the first's, and not 0";
        }
        break;
    default:
        text = "integer 0 to " + std::to_string(param.max) + ", decimal or 0x-hex";
        if (const std::string reason = limit_reason(param.kind); !reason.empty()) {
            text += " (" + reason + ")";
        }
        break;
    }
    if (!param.required) {
        if (is_integer(param.kind)) {
            // Only integers have a numeric fallback to show; data falls back to no bytes and the
            // other kinds to a null pointer.
            text += "; default " + std::to_string(param.fallback);
        } else {
            text += param.kind == Kind::Data ? "; default none" : "; NULL when absent";
        }
    }
    return text;
}

bool is_integer(Kind kind) {
    return kind == Kind::Integer || kind == Kind::Address || kind == Kind::SceneId ||
           kind == Kind::PayloadLength;
}

Parsed<Value> parse_value(const Param &param, std::string_view text) {
    Value value;
    // Set before parsing, since every successful return below stands for text the user gave.
    value.given = true;
    // Integers return from this branch because their range check replaces the size check at the
    // end.
    if (is_integer(param.kind)) {
        const Parsed<std::uint64_t> number = parse_uint(text, param.max);
        if (!number) {
            const std::string reason = limit_reason(param.kind);
            return {{}, number.error + (reason.empty() ? "" : " (" + reason + ")")};
        }
        value.number = *number.value;
        return {std::move(value), {}};
    }
    std::size_t count = 0;
    std::uint32_t most = param.max;
    // Checks run from syntax to range to window to count, and the first failure is the one
    // reported.
    if (param.kind == Kind::Addrs) {
        Parsed<std::vector<std::uint16_t>> list = parse_u16_list(text);
        if (!list) return {{}, list.error};
        value.addrs = std::move(*list.value);
        for (const std::uint16_t addr : value.addrs) {
            if (addr > catalogue::kAddressMax) {
                return {{},
                        hex4(addr) + " is out of range; expected 0 to 4095 (" +
                            limit_reason(param.kind) + ")"};
            }
        }
        if (const std::string problem = window_problem(param, value.addrs); !problem.empty()) {
            // Cuts off the option name and the colon after it, so this error starts with the
            // problem itself, like the others returned here.
            return {{}, problem.substr(problem.find(": ") + 2)};
        }
        count = value.addrs.size();
    } else {
        Parsed<Bytes> bytes = parse_hex(text);
        if (!bytes) return {{}, bytes.error};
        value.bytes = std::move(*bytes.value);
        count = value.bytes.size();
        // The limit for data comes from its payload room, not from param.max.
        if (param.kind == Kind::Data) most = widest_room(param);
    }
    if (count < param.min || count > most) {
        const char *unit = param.kind == Kind::Addrs ? "addresses" : "bytes of hex";
        return {{},
                "takes " + count_range(param.min, most, unit) + "; got " + std::to_string(count)};
    }
    return {std::move(value), {}};
}

std::string check_values(const Command &command, const std::vector<Value> &values) {
    return room_problem(command, values);
}

bool needs_network_key(const Command &command) {
    return command.payload_key != catalogue::PayloadKey::WhiteKey;
}

int invoke(const Args &args, std::uint8_t *out, std::uint32_t out_len) {
    // Lives only for the call below; the function's status is returned unchanged.
    ToolArguments arguments(args.values, out, out_len);
    return args.command->call(*args.command, arguments);
}

std::span<const Command> command_table() {
    return catalogue::kCommands;
}

const Command *find_command(std::string_view name) {
    return catalogue::find(name);
}

} // namespace veltra::tool
