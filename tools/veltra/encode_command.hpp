// `veltra encode COMMAND ...`: one command's body frame and driver packets.
#pragma once

#include "room.hpp"

namespace veltra::tool {

std::unique_ptr<Room> encode_room(CLI::App &tool, Shared &shared);

} // namespace veltra::tool
