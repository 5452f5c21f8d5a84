// `veltra list`: every command with its parameters, as text or as the
// catalogue's JSON export.
#pragma once

#include "room.hpp"

namespace veltra::tool {

std::unique_ptr<Room> list_room(CLI::App &tool, Shared &shared);

} // namespace veltra::tool
