// `veltra query ADDR --what status|timers|...`: asks one device and prints
// the reports that answer, as scan prints them.
#pragma once

#include "room.hpp"

#include <memory>

namespace veltra::tool {

std::unique_ptr<Room> query_room(CLI::App &tool, Shared &shared);

} // namespace veltra::tool
