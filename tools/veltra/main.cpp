// veltra: the command line around the library. Each subcommand is a room of
// its own (room.hpp); this file only lists them, in the order help shows them.
#include "decode_command.hpp"
#include "encode_command.hpp"
#include "explain_command.hpp"
#include "gateway/gateway_command.hpp"
#include "hub/hub_command.hpp"
#include "list_command.hpp"
#include "provision/provision_command.hpp"
#include "query/query_command.hpp"
#include "scan_command.hpp"
#include "send_command.hpp"

namespace {

using namespace veltra;

constexpr tool::RoomMaker kRooms[] = {
    tool::encode_room, tool::decode_room,     tool::explain_room,   tool::send_room,
    tool::scan_room,   gateway::gateway_room, hub::hub_room,        tool::list_room,
    tool::query_room,  tool::provision_room,  tool::readdress_room, tool::set_room_room,
};

} // namespace

int main(int argc, char **argv) {
    return tool::run_tool(argc, argv, kRooms);
}
