// The command catalogue: one row per command function, in the order of the
// public header. The tool's options, help and listing, the fuzz target's
// arguments, the tests' command tables and the JSON export are made from it;
// the command functions check their rooms against it at compile time.
#pragma once

#include "command_row.hpp"

#include <veltra/veltra.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace veltra::catalogue {

namespace rows {

using namespace params;

// The colour mode byte: the tool's --mode is the packet mode.
constexpr Param color_mode() {
    // Built as an ordinary one-byte integer, so the type is U8 and the largest value 255. The name
    // stays "mode" because a row's names are the C parameters' names; find_param looks it up under
    // that name for both device_color_mode and group_color_mode.
    Param p = u8("mode");
    // Only the tool's option name changes here. bind compares types and roles and reads neither
    // name nor option, so this line has no part in whether the row compiles.
    p.option = "color-mode";
    return p;
}
// Bath control's data shares its 11 bytes with the addresses.
constexpr Param shared(Param data) {
    // Works on a by-value copy of the Param that data() made, so it can wrap the maker in the
    // middle of a row's list. The mark changes how the room must be read: the 11 that bath_control
    // gives is the total for addresses and data together, and what is left for data shrinks with
    // each address listed. Code that takes the room as the data's own limit must look at this flag
    // first.
    data.shares_room = true;
    return data;
}
// Group members must lie within the 104 bitmap offsets above the first
// address's low byte, each with a low byte other than 0.
inline constexpr std::uint32_t kBitmapBits = 104;
// Used by the two rows that add devices to a group, the permanent and the temporary one, so that
// both state the same limits. The minimum of 1 also makes the list required, because addrs() sets
// required from min > 0; the first address has to exist, as the others are measured from its low
// byte.
constexpr Param member_addrs() {
    Param p = addrs(1, kBitmapBits);
    // The window is a second limit beside the count. max bounds how many addresses there are,
    // window how far they may lie from the first. Two addresses with low bytes 1 and 201 are well
    // within a count of 104, yet their distance of 200 is outside the window. Both come from
    // kBitmapBits, as a bitmap with 104 places can name at most 104 different devices; change them
    // together.
    p.window = kBitmapBits;
    return p;
}
// The status query asks as many as the bitmap carries and takes any list.
constexpr Param status_addrs() {
    // A minimum of 0 makes the list optional through addrs(), which is how the row expresses a
    // query for all devices. The maximum of 4096 equals the number of different 12-bit addresses,
    // 0 to 0x0FFF.
    Param p = addrs(0, 4096);
    // Without this the default of true would say that the library refuses a list longer than max.
    // Here max is only a bound for whoever makes up arguments, so a caller or test must not expect
    // an error from the count alone. No window is set either: it stays 0, unlike in member_addrs.
    p.count_checked = false;
    return p;
}

// Each row passes through bind, which is consteval, so a wrong parameter count, C type or role
// order stops the build. Names and summaries are not compared with the function: two functions
// with the same signature could swap rows and still compile, so the name must be matched to the
// template argument by hand. A list holds at most kMaxParams entries, and timer_sync_local_date
// uses all 8. A row without a PayloadKey gets Network. In data({a, b}), a is the room in a short
// payload and b in a long one; kNoRoom marks a length the command does not use.
inline constexpr Command kAll[] = {
    // Provisioning and addressing
    bind<veltra_discover_device>(row("discover_device", "Discovery frame (header type 0)",
                                     Frames::Short, {out(), out_len()}, PayloadKey::WhiteKey)),
    bind<veltra_device_config>(row("device_config",
                                   "Gives the device did the address addr and the network key, "
                                   "scrambled with dev_key (the header key when absent)",
                                   Frames::Either,
                                   {block("did", 6), address("addr"), u8("cnt"),
                                    optional_block("dev_key", 4), out(), out_len()},
                                   PayloadKey::DevKeyOrWhiteKey,
                                   "16 bytes below address 256, else 22")),
    bind<veltra_device_modify_addr>(row("device_modify_addr",
                                        "Gives the device did the new address addr", Frames::Short,
                                        {block("did", 6), address("addr"), out(), out_len()})),
    bind<veltra_device_modify_roomId>(row("device_modify_roomId",
                                          "Sets the room number of the device addr", Frames::Short,
                                          {address("addr"), u8("room_id"), out(), out_len()})),

    // Device and group control
    bind<veltra_device_control>(
        row("device_control", "Controls the device addr with data", Frames::Either,
            {address("addr"), data({10, 14}), length("data_len", CType::Int), out(), out_len(),
             long_payload()})),
    bind<veltra_group_control>(
        row("group_control", "Controls a group of a device type with data", Frames::Either,
            {u8("group_id"), u16("dev_type"), data({8, 12}), length("data_len", CType::Int), out(),
             out_len(), long_payload()})),
    bind<veltra_bath_control>(
        row("bath_control", "Controls up to 5 devices with data (11 bytes of data and addresses)",
            Frames::Short,
            {addrs(1, 5), length("addr_count", CType::U32), shared(data({11, kNoRoom})),
             length("data_len", CType::Int), out(), out_len()})),
    bind<veltra_group_music>(
        row("group_music", "Music data for a group; the header flag is header_flag's lowest bit",
            Frames::Short,
            {u8("group_id"), u8("header_flag"), data({10, kNoRoom}), length("data_len", CType::Int),
             out(), out_len()})),
    bind<veltra_device_color_mode>(row("device_color_mode",
                                       "Colour mode with data for the device addr", Frames::Long,
                                       {address("addr"), color_mode(), data({kNoRoom, 13}, 1),
                                        length("data_len", CType::U8), out(), out_len()})),
    bind<veltra_group_color_mode>(row("group_color_mode", "Colour mode with data for a group",
                                      Frames::Long,
                                      {u8("group_id"), color_mode(), data({kNoRoom, 13}, 1),
                                       length("data_len", CType::U8), out(), out_len()})),
    bind<veltra_device_delay_mode>(
        row("device_delay_mode", "Delayed operation for the device addr", Frames::Long,
            {address("addr"), block("delay_info", 8), out(), out_len()})),
    bind<veltra_group_delay_mode>(row("group_delay_mode", "Delayed operation for a group",
                                      Frames::Long,
                                      {u8("group_id"), block("delay_info", 8), out(), out_len()})),

    // Timers, clock and remote
    bind<veltra_timer_sync_local_date>(row(
        "timer_sync_local_date", "Sets every device's clock to the bytes dt1..dt6", Frames::Long,
        {u8("dt1"), u8("dt2"), u8("dt3"), u8("dt4"), u8("dt5"), u8("dt6"), out(), out_len()})),
    bind<veltra_device_timer_set>(
        row("device_timer_set", "Writes a timer record to the device addr", Frames::Long,
            {address("addr"), block("timer_info", 10), out(), out_len()})),
    bind<veltra_device_timer_query>(
        row("device_timer_query", "Queries the device addr's timers", Frames::Long,
            {address("addr"), block("query_info", 2), out(), out_len()})),
    bind<veltra_remote_control_info_clear>(
        row("remote_control_info_clear", "Clears the remote control information of the device addr",
            Frames::Long, {address("addr"), out(), out_len()})),

    // Scenes and panels
    bind<veltra_scene_control>(row("scene_control", "Recalls a scene (24-bit scene_id)",
                                   Frames::Either, {scene_id(), out(), out_len(), long_payload()})),
    bind<veltra_scene_exception_device>(
        row("scene_exception_device", "Marks the device addr as an exception of a scene",
            Frames::Either, {scene_id(), address("addr"), out(), out_len(), long_payload()})),
    bind<veltra_scene_remove_device>(
        row("scene_remove_device", "Takes the device addr out of a scene", Frames::Either,
            {scene_id(), address("addr"), out(), out_len(), long_payload()})),
    bind<veltra_scene_bind_device>(
        row("scene_bind_device", "Adds the device addr to a scene with data", Frames::Either,
            {scene_id(), address("addr"), data({6, 10}), length("data_len", CType::Int), out(),
             out_len(), long_payload()})),
    bind<veltra_scene_bind_panel>(
        row("scene_bind_panel", "Binds a scene to the panel addr", Frames::Either,
            {scene_id(), address("addr"), u8("panel_byte"), out(), out_len(), long_payload()})),
    bind<veltra_scene_unbind_panel>(
        row("scene_unbind_panel", "Unbinds a scene from the panel addr", Frames::Either,
            {scene_id(), address("addr"), u8("panel_byte"), out(), out_len(), long_payload()})),
    bind<veltra_scene_bind_super_panel>(
        row("scene_bind_super_panel", "Binds a scene to the super panel addr", Frames::Either,
            {scene_id(), address("addr"), u8("panel_byte"), out(), out_len(), long_payload()})),

    // Group membership and status
    bind<veltra_query_all_device_status_v2>(row(
        "query_all_device_status_v2",
        "Status query for the listed devices, or all devices without --addrs", Frames::Long,
        {status_addrs(), length("addr_count", CType::U32), u8("query_code"), out(), out_len()})),
    bind<veltra_add_device_to_group_v2>(
        row("add_device_to_group_v2", "Adds 1 to 104 devices to a group", Frames::Long,
            {u8("group_id"), member_addrs(), length("addr_count", CType::U32), out(), out_len()})),
    bind<veltra_add_device_to_temp_group_v2>(
        row("add_device_to_temp_group_v2",
            "Adds 1 to 104 devices to the temporary group 253 (a random word)", Frames::Long,
            {member_addrs(), length("addr_count", CType::U32), out(), out_len()})),
    bind<veltra_remove_group_v2>(row("remove_group_v2", "Removes a group, naming the device addr",
                                     Frames::Long,
                                     {u8("group_id"), address("addr"), out(), out_len()})),

    // Second generation
    bind<veltra_device_alexa_state_query_v2>(
        row("device_alexa_state_query_v2", "Queries the device addr's alexa state", Frames::Long,
            {address("addr"), out(), out_len()})),
    bind<veltra_device_alexa_state_set_v2>(
        row("device_alexa_state_set_v2", "Sets the device addr's alexa state", Frames::Long,
            {address("addr"), u8("alexa_state"), out(), out_len()})),
    bind<veltra_scene_bind_group_v2>(row(
        "scene_bind_group_v2", "Binds a scene to a group of a device type with data", Frames::Long,
        {scene_id(), u8("group_id"), u16("dev_type"), data({kNoRoom, 7}),
         length("data_len", CType::Int), out(), out_len()})),
    bind<veltra_device_control_v2>(row(
        "device_control_v2", "Second-generation device control with data", Frames::Long,
        {address("addr"), data({kNoRoom, 14}), length("data_len", CType::Int), out(), out_len()})),
    bind<veltra_group_control_v2>(row("group_control_v2",
                                      "Second-generation group control with data", Frames::Long,
                                      {u8("group_id"), u16("dev_type"), data({kNoRoom, 12}),
                                       length("data_len", CType::Int), out(), out_len()})),
    bind<veltra_device_bind_virdev_v2>(row(
        "device_bind_virdev_v2", "Binds the device addr to a virtual device", Frames::Long,
        {address("addr"), u8("mask_bit"), u16("virdev_id"), u8("virdev_param"), out(), out_len()})),
    bind<veltra_device_unbind_virdev_v2>(
        row("device_unbind_virdev_v2", "Unbinds the device addr from a virtual device",
            Frames::Long, {address("addr"), u16("virdev_id"), out(), out_len()})),
    bind<veltra_device_recover_time_v2>(
        row("device_recover_time_v2", "Sets a sensor's recovery time", Frames::Long,
            {address("addr"), u16("recovery_time"), out(), out_len()})),
    bind<veltra_device_backlight_control_v2>(
        row("device_backlight_control_v2", "Sets a device's backlight brightness", Frames::Long,
            {address("addr"), u8("brightness"), out(), out_len()})),

    // Radar sensors: target_mode 0 one device, 1 one group
    bind<veltra_radar_params_set>(
        row("radar_params_set", "Sets radar parameters", Frames::Long,
            {u8("target_mode"), address("target"), block("radar_params", 8), out(), out_len()})),
    bind<veltra_radar_scene_bind>(
        row("radar_scene_bind", "Binds radar scenes", Frames::Long,
            {u8("target_mode"), address("target"), block("scene_params", 11), out(), out_len()})),
    bind<veltra_radar_timer_set>(
        row("radar_timer_set", "Sets a radar timer", Frames::Long,
            {u8("target_mode"), address("target"), block("radar_timer", 10), out(), out_len()})),
    bind<veltra_radar_scene_timer_set>(
        row("radar_scene_timer_set", "Sets a radar scene timer", Frames::Long,
            {u8("target_mode"), address("target"), block("scene_timer", 9), out(), out_len()})),
    bind<veltra_radar_forward>(
        row("radar_forward", "Radar forwarding with one value byte", Frames::Long,
            {u8("target_mode"), address("target"), u8("radar_value"), out(), out_len()})),
    bind<veltra_radar_self_learn>(
        row("radar_self_learn", "Starts radar self-learning", Frames::Long,
            {u8("target_mode"), address("target"), block("learn_params", 6), out(), out_len()})),
    bind<veltra_radar_clear_self_learn>(
        row("radar_clear_self_learn", "Clears what a radar learnt", Frames::Long,
            {u8("target_mode"), address("target"), out(), out_len()})),
    bind<veltra_radar_reset_key>(
        row("radar_reset_key", "Resets a radar key with one value byte", Frames::Long,
            {u8("target_mode"), address("target"), u8("radar_value"), out(), out_len()})),
    bind<veltra_radar_car_park_set>(
        row("radar_car_park_set", "Sets car-park parameters", Frames::Long,
            {u8("target_mode"), address("target"), block("park_params", 14), out(), out_len()})),
    bind<veltra_radar_timer_query>(row("radar_timer_query", "Queries the radar addr's timers",
                                       Frames::Long, {address("addr"), out(), out_len()})),
    bind<veltra_radar_scene_timer_query>(row("radar_scene_timer_query",
                                             "Queries the radar addr's scene timers", Frames::Long,
                                             {address("addr"), out(), out_len()})),
    bind<veltra_radar_group>(row("radar_group", "Radar grouping", Frames::Long,
                                 {block("group_params", 5), out(), out_len()})),

    // Radar wrappers: the device form (target_mode 0) and the group form (1)
    bind<veltra_radar_dev_params_set>(
        row("radar_dev_params_set", "radar_params_set for the device addr", Frames::Long,
            {address("addr"), block("radar_params", 8), out(), out_len()})),
    bind<veltra_radar_group_params_set>(
        row("radar_group_params_set", "radar_params_set for a group", Frames::Long,
            {u8("group_id"), block("radar_params", 8), out(), out_len()})),
    bind<veltra_radar_dev_scene_bind>(
        row("radar_dev_scene_bind", "radar_scene_bind for the device addr", Frames::Long,
            {address("addr"), block("scene_params", 11), out(), out_len()})),
    bind<veltra_radar_group_scene_bind>(
        row("radar_group_scene_bind", "radar_scene_bind for a group", Frames::Long,
            {u8("group_id"), block("scene_params", 11), out(), out_len()})),
    bind<veltra_radar_dev_timer_set>(
        row("radar_dev_timer_set", "radar_timer_set for the device addr", Frames::Long,
            {address("addr"), block("radar_timer", 10), out(), out_len()})),
    bind<veltra_radar_group_timer_set>(
        row("radar_group_timer_set", "radar_timer_set for a group", Frames::Long,
            {u8("group_id"), block("radar_timer", 10), out(), out_len()})),
    bind<veltra_radar_dev_scene_timer_set>(
        row("radar_dev_scene_timer_set", "radar_scene_timer_set for the device addr", Frames::Long,
            {address("addr"), block("scene_timer", 9), out(), out_len()})),
    bind<veltra_radar_group_scene_timer_set>(
        row("radar_group_scene_timer_set", "radar_scene_timer_set for a group", Frames::Long,
            {u8("group_id"), block("scene_timer", 9), out(), out_len()})),
    bind<veltra_radar_dev_forward>(row("radar_dev_forward", "radar_forward for the device addr",
                                       Frames::Long,
                                       {address("addr"), u8("radar_value"), out(), out_len()})),
    bind<veltra_radar_group_forward>(row("radar_group_forward", "radar_forward for a group",
                                         Frames::Long,
                                         {u8("group_id"), u8("radar_value"), out(), out_len()})),
    bind<veltra_radar_dev_self_learn>(
        row("radar_dev_self_learn", "radar_self_learn for the device addr", Frames::Long,
            {address("addr"), block("learn_params", 6), out(), out_len()})),
    bind<veltra_radar_group_self_learn>(
        row("radar_group_self_learn", "radar_self_learn for a group", Frames::Long,
            {u8("group_id"), block("learn_params", 6), out(), out_len()})),
    bind<veltra_radar_dev_clear_self_learn>(row("radar_dev_clear_self_learn",
                                                "radar_clear_self_learn for the device addr",
                                                Frames::Long, {address("addr"), out(), out_len()})),
    bind<veltra_radar_group_clear_self_learn>(
        row("radar_group_clear_self_learn", "radar_clear_self_learn for a group", Frames::Long,
            {u8("group_id"), out(), out_len()})),
    bind<veltra_radar_dev_reset_key>(row("radar_dev_reset_key",
                                         "radar_reset_key for the device addr", Frames::Long,
                                         {address("addr"), u8("radar_value"), out(), out_len()})),
    bind<veltra_radar_group_reset_key>(row("radar_group_reset_key", "radar_reset_key for a group",
                                           Frames::Long,
                                           {u8("group_id"), u8("radar_value"), out(), out_len()})),
    bind<veltra_radar_dev_car_park_set>(
        row("radar_dev_car_park_set", "radar_car_park_set for the device addr", Frames::Long,
            {address("addr"), block("park_params", 14), out(), out_len()})),
    bind<veltra_radar_group_car_park_set>(
        row("radar_group_car_park_set", "radar_car_park_set for a group", Frames::Long,
            {u8("group_id"), block("park_params", 14), out(), out_len()})),
};

} // namespace rows

// A view of the array that hides its length, so loops over the catalogue need no change when a row
// is added. It owns nothing; the rows have static storage, so pointers and references taken
// through it stay valid for the whole run of the program.
inline constexpr std::span<const Command> kCommands{rows::kAll};

// A linear search by the name without the "veltra_" prefix. Being constexpr, it serves
// compile-time checks as well as lookups at run time, and data_room and find_param are built on
// it. The result points into the table itself and must not be freed.
constexpr const Command *find(std::string_view name) {
    // The loop variable has to be a reference: the function returns its address, and the address
    // of a copy would dangle as soon as the loop moved on.
    for (const Command &command : kCommands) {
        // string_view compares whole strings, case included, so "device_control" finds its own row
        // and not device_control_v2. If two rows had the same name, the earlier one would win and
        // the later could not be found this way.
        if (command.name == name) return &command;
    }
    // An unknown name is an ordinary result here, so a caller with a name from outside tests for
    // null before using the row.
    return nullptr;
}

// The room of a command's caller data for a payload length (kNoRoom: none).
constexpr int data_room(std::string_view command, int payload_len) {
    // The command must be in the catalogue, since the result of find is used without a test. In a
    // constant expression a misspelt name therefore fails to compile; at run time the caller has
    // to be sure of the name beforehand.
    for (const Param &p : find(command)->params()) {
        // The first Data parameter decides, and no row has more than one. For device_control,
        // whose room is {10, 14}, kLongPayload gives 14 and kShortPayload gives 10. for_payload
        // compares with kLongPayload only, so any other length is answered with the short room.
        // For bath_control the 11 returned still includes the bytes of the addresses.
        if (p.kind == Kind::Data) return p.room.for_payload(payload_len);
    }
    // The same value, -1, comes back from the line above when a command has data but not in this
    // payload length: device_control_v2 asked for kShortPayload is such a case. It differs from a
    // room of 0, and must be tested before it is turned into an unsigned size, where it would
    // become a huge number.
    return kNoRoom;
}

// Finds one parameter's entry, for reading its limits or its room. As in data_room, the command
// must be a catalogued name, because the row is used without a null test.
constexpr const Param *find_param(std::string_view command, std::string_view param) {
    // params() covers just the param_count entries in use, so the default-filled slots after them
    // are not searched. The span refers to the row in the static table, which is why a pointer to
    // one of its elements may outlive this loop.
    for (const Param &p : find(command)->params()) {
        // The comparison is with the C parameter name and not with the tool's option: "mode" finds
        // the colour mode byte, "color-mode" does not.
        if (p.name == param) return &p;
    }
    // Null means that the command exists but has no parameter of this name, as with "long_payload"
    // on a command that returns only one frame length.
    return nullptr;
}

} // namespace veltra::catalogue
