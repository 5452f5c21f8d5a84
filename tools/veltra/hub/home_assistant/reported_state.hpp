// What a node last reported, as Home Assistant shows it: the profile's
// readings of the report's members, kept per node and written as the JSON
// that the discovery's state topics carry.
#pragma once

#include "profile.hpp"

#include <veltra/hxjson.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace veltra::home_assistant {

struct ReportedState {
    std::optional<bool> on;
    std::optional<std::int64_t> brightness; // 0-255
    std::optional<std::int64_t> color_temp; // mireds
    std::optional<std::array<int, 3>> color;
    std::optional<bool> occupancy;
    std::string color_mode; // the mode last commanded, for lights of two

    // Takes the readings of one report; false when the report is not one
    // the profile reads the state from.
    bool take(const Node &node, const HXJSON *report);
    // The state topic's JSON; empty when nothing is known yet.
    std::string json(const Node &node) const;
};

// The colour modes of a light, as Home Assistant names them.
std::vector<std::string> color_modes(const Node &node);

// Whether a report has every member of a match with its value.
bool matches(const std::vector<Condition> &match, const HXJSON *report);

// The names of the panel buttons a report stands for.
std::vector<std::string> pressed_buttons(const Node &node, const HXJSON *report);

} // namespace veltra::home_assistant
