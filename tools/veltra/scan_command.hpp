// `veltra scan`: passive scanning over HCI, decoded to JSON lines.
#pragma once

#include "room.hpp"

namespace veltra::tool {

std::unique_ptr<Room> scan_room(CLI::App &tool, Shared &shared);

} // namespace veltra::tool
