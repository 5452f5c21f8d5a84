// `veltra provision`, `veltra readdress` and `veltra set-room`: devices
// brought into the network and moved in it, each change confirmed by a
// status query answered under the network key.
#pragma once

#include "room.hpp"

#include <memory>

namespace veltra::tool {

std::unique_ptr<Room> provision_room(CLI::App &tool, Shared &shared);
std::unique_ptr<Room> readdress_room(CLI::App &tool, Shared &shared);
std::unique_ptr<Room> set_room_room(CLI::App &tool, Shared &shared);

} // namespace veltra::tool
