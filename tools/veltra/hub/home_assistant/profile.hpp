// Device profiles: the user's file naming the nodes of a site, what each is,
// the commands and bytes that drive it and the report members that give its
// state. The protocol leaves the meaning of control bytes to the device
// maker, so nothing here knows a byte: every one comes from the file, which
// is checked on load against the command catalogue.
#pragma once

#include "command_table.hpp"
#include "data_template.hpp"
#include "hex.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltra::home_assistant {

enum class NodeKind { light, switch_, scene_panel, radar, other };
// The words of the file's "kind", in the order of NodeKind.
inline constexpr const char *kKindNames[] = {"light", "switch", "scene_panel", "radar", "other"};

// A linear map between two closed ranges; lo may be above hi.
struct Scale {
    std::int64_t lo = 0;
    std::int64_t hi = 255;
};

// One command of a node: the command message's members, its data as a
// template, and the scale of the value the template takes.
struct Capability {
    const tool::Command *entry = nullptr;
    std::vector<std::pair<std::string, std::string>> members; // name, JSON text
    std::optional<DataTemplate> data;
    Scale scale;
    Scale mireds{153, 500}; // colour temperature: what Home Assistant's slider spans
};

// A report member, or one byte of a hex member.
struct Reading {
    std::string member;
    int byte = -1;       // -1: the member is a number
    std::int64_t on = 1; // on/off readings: the value that means on
};

// A member a report must have, with this value, to count.
struct Condition {
    std::string member;
    bool is_number = false;
    double number = 0;
    std::string text;
};

struct Button {
    std::string name;
    std::vector<Condition> match;
};

struct Node {
    std::uint16_t addr = 0;
    std::string name;
    std::string area;
    std::string model;
    std::string manufacturer;
    NodeKind kind = NodeKind::other;
    int line = 0;

    std::optional<Capability> on, off, brightness, color_temp, color, query;

    // Which reports give the state, and the members that tell it.
    std::vector<Condition> state_match;
    std::optional<Reading> state_on, state_brightness, state_color_temp, state_color, occupancy;

    std::vector<Button> buttons;
};

struct Profiles {
    std::vector<Node> nodes;
    const Node *find(std::uint16_t addr) const;
};

// The nodes of the file's text, or "FILE:LINE: what is wrong".
tool::Parsed<Profiles> parse_profiles(const std::string &file, std::string text);
// The same, reading the file.
tool::Parsed<Profiles> load_profiles(const std::string &file);

// The command message a capability sends to its node, slots filled.
std::string command_message(const Node &node, const Capability &capability,
                            const SlotValues &values);

// A command message and where it goes: the node's own send topic when the
// command addresses one device, else the site's.
struct OutgoingCommand {
    std::string message;
    bool to_node = true;
};
OutgoingCommand outgoing(const Node &node, const Capability &capability, const SlotValues &values);

// The value of a scale for x in [from.lo, from.hi], rounded.
std::int64_t rescale(std::int64_t x, const Scale &from, const Scale &to);

} // namespace veltra::home_assistant
