// `veltra decode`: manufacturer data, advertising data or a btsnoop capture
// to JSON lines.
#pragma once

#include "room.hpp"

namespace veltra::tool {

std::unique_ptr<Room> decode_room(CLI::App &tool, Shared &shared);

} // namespace veltra::tool
