// `veltra explain`: how each input is taken apart, layer by layer, and why
// it gives no report.
#pragma once

#include "room.hpp"

namespace veltra::tool {

std::unique_ptr<Room> explain_room(CLI::App &tool, Shared &shared);

} // namespace veltra::tool
