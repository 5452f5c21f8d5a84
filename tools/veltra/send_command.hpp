// `veltra send`: one command, or one per line of standard input, encoded as
// encode does and advertised over HCI.
#pragma once

#include "room.hpp"

namespace veltra::tool {

std::unique_ptr<Room> send_room(CLI::App &tool, Shared &shared);

} // namespace veltra::tool
