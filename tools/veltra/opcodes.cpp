/*
 * Keeps a constant table of command names with the form and code of the opcode they send, and
 * answers lookups from it. Callers either walk the whole table through a span or ask for the names
 * behind one form and code. Several rows may share a code, so a lookup collects matches in table
 * order instead of stopping at the first.
 */
#include "opcodes.hpp"

#include <array>

namespace veltra::tool {

namespace {

using enum OpcodeForm;

// Discovery and configuration frames are told apart by their header type and
// carry no opcode, so they have no row.
constexpr std::array kOpcodes = {
    OpcodeRow{"device_modify_addr", Nibble, 1},
    OpcodeRow{"device_modify_roomId", Nibble, 1},
    OpcodeRow{"device_control", Nibble, 2},
    OpcodeRow{"group_control", Nibble, 3},
    OpcodeRow{"scene_bind_device", Nibble, 4},
    OpcodeRow{"scene_remove_device", Nibble, 4},
    OpcodeRow{"scene_exception_device", Nibble, 4},
    OpcodeRow{"scene_bind_panel", Nibble, 4},
    OpcodeRow{"scene_unbind_panel", Nibble, 4},
    OpcodeRow{"scene_bind_super_panel", Nibble, 4},
    OpcodeRow{"group_music", Nibble, 6},
    OpcodeRow{"bath_control", Nibble, 7},
    OpcodeRow{"device_color_mode", Nibble, 8},
    OpcodeRow{"timer_sync_local_date", Nibble, 9},
    OpcodeRow{"device_timer_set", Nibble, 9},
    OpcodeRow{"device_timer_query", Nibble, 10},
    OpcodeRow{"scene_control", Nibble, 11},
    OpcodeRow{"group_color_mode", Nibble, 12},
    OpcodeRow{"remote_control_info_clear", Nibble, 13},
    OpcodeRow{"device_delay_mode", Nibble, 14},
    OpcodeRow{"group_delay_mode", Nibble, 15},
    OpcodeRow{"query_all_device_status_v2", Extended, 0x40},
    OpcodeRow{"add_device_to_group_v2", Extended, 0x41},
    OpcodeRow{"remove_group_v2", Extended, 0x41},
    OpcodeRow{"device_alexa_state_query_v2", Extended, 0x42},
    OpcodeRow{"device_alexa_state_set_v2", Extended, 0x43},
    OpcodeRow{"add_device_to_temp_group_v2", Lead, 0x45},
    OpcodeRow{"scene_bind_group_v2", Extended, 0x45},
    OpcodeRow{"device_control_v2", Extended, 0x46},
    OpcodeRow{"group_control_v2", Extended, 0x47},
    OpcodeRow{"device_bind_virdev_v2", Extended, 0x48},
    OpcodeRow{"device_unbind_virdev_v2", Extended, 0x49},
    OpcodeRow{"radar_group", Extended, 0x57},
    OpcodeRow{"radar_scene_bind", Extended, 0x58},
    OpcodeRow{"radar_scene_timer_query", Extended, 0x59},
    OpcodeRow{"radar_scene_timer_set", Extended, 0x5A},
    OpcodeRow{"radar_timer_query", Extended, 0x5C},
    OpcodeRow{"radar_timer_set", Extended, 0x5D},
    OpcodeRow{"radar_params_set", Extended, 0x5E},
    OpcodeRow{"device_recover_time_v2", Extended, 0x5F},
    OpcodeRow{"device_backlight_control_v2", Extended, 0x60},
    OpcodeRow{"radar_forward", Extended, 0x62},
    OpcodeRow{"radar_self_learn", Extended, 0x64},
    OpcodeRow{"radar_car_park_set", Extended, 0x65},
    OpcodeRow{"radar_clear_self_learn", Extended, 0x66},
    OpcodeRow{"radar_reset_key", Extended, 0x67},
};

} // namespace

// The span refers to an array of static storage, so it stays valid for the whole run and callers
// need no copy.
std::span<const OpcodeRow> opcode_table() {
    return kOpcodes;
}

// Extended 0x41, for example, gives "add_device_to_group_v2, remove_group_v2".
std::string commands_with_opcode(OpcodeForm form, std::uint8_t code) {
    std::string names;
    for (const OpcodeRow &row : kOpcodes) {
        // The code alone does not identify a row: 0x45 is add_device_to_temp_group_v2 as Lead but
        // scene_bind_group_v2 as Extended, so both parts must match.
        if (row.form != form || row.code != code) continue;
        // The separator goes in front of each name but the first, which leaves no trailing comma
        // and an empty string when nothing matched.
        if (!names.empty()) names += ", ";
        names += row.command;
    }
    return names;
}

} // namespace veltra::tool
