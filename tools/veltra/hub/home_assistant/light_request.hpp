// Home Assistant's JSON-schema light payload ({"state":"ON","brightness":128},
// also color_temp, color and transition), and {"state":"ON"} of a switch,
// turned into the command messages of the node's profile.
#pragma once

#include "profile.hpp"
#include "reported_state.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace veltra::home_assistant {

// The largest payload read; anything longer is refused unread.
inline constexpr std::size_t kMaxRequest = 1024;

struct LightRequest {
    std::vector<OutgoingCommand> commands; // in the order they are sent
    std::string color_mode;                // the colour mode asked for, if any
    std::string error;                     // set when the payload is refused
};

// last is what the node reported last: a light that reported on is not
// switched on again before its brightness is set.
LightRequest light_request(const Node &node, std::string_view payload, const ReportedState &last);

} // namespace veltra::home_assistant
