// Every command function of the library, one row each, calling it with
// arguments drawn from an ArgSource in a fixed order (locals, since the order
// of function arguments is unspecified). A row also says which key scrambles
// its payload, so that a caller can descramble what the command returned.
#pragma once

#include "command_args.hpp"

#include <veltra/veltra.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace veltra::harness {

// A row holds two plain pointers and no state. The lambdas capture nothing, which is what lets
// them convert to the function pointer type and the whole table be a constant. A new row therefore
// has to get all its input from the ArgSource and from names of static lifetime.
struct CommandRow {
    // The macro rows make this text from the function name itself, so name and call cannot drift
    // apart there. In the rows written out by hand the two are typed separately and have to be
    // kept equal.
    const char *name;
    // Calls the command; sets payload_key when it is not the network key.
    int (*call)(ArgSource &s, const std::uint8_t *&payload_key);
};

// Radar commands with a parameter block: mode, target, block, out.
#define VELTRA_MODE_BLOCK_ROW(fn, block_len)                                                       \
    CommandRow {                                                                                   \
#fn, [](ArgSource &s, const std::uint8_t *&) {                                             \
            const auto mode = s.u8();                                                              \
            const auto target = s.u16();                                                           \
            const auto *block = s.block(block_len);                                                \
            const Out o = s.out();                                                                 \
            return fn(mode, target, block, o.bytes, o.len);                                        \
        }       \
    }
// Commands with one target and a parameter block: target, block, out.
#define VELTRA_TARGET_BLOCK_ROW(fn, target_fn, block_len)                                          \
    CommandRow {                                                                                   \
#fn, [](ArgSource &s, const std::uint8_t *&) {                                             \
            const auto target = s.target_fn();                                                     \
            const auto *block = s.block(block_len);                                                \
            const Out o = s.out();                                                                 \
            return fn(target, block, o.bytes, o.len);                                              \
        }       \
    }
// Commands of one scalar argument and out: (value, out, out_len).
#define VELTRA_SCALAR_ROW(fn, value_fn)                                                            \
    CommandRow {                                                                                   \
#fn, [](ArgSource &s, const std::uint8_t *&) {                                             \
            const auto value = s.value_fn();                                                       \
            const Out o = s.out();                                                                 \
            return fn(value, o.bytes, o.len);                                                      \
        }       \
    }
// Commands of two scalar arguments and out.
#define VELTRA_SCALAR2_ROW(fn, first_fn, second_fn)                                                \
    CommandRow {                                                                                   \
#fn, [](ArgSource &s, const std::uint8_t *&) {                                             \
            const auto first = s.first_fn();                                                       \
            const auto second = s.second_fn();                                                     \
            const Out o = s.out();                                                                 \
            return fn(first, second, o.bytes, o.len);                                              \
        }       \
    }
// Scene commands: scene, address, out, long_payload.
#define VELTRA_SCENE_ROW(fn)                                                                       \
    CommandRow {                                                                                   \
#fn, [](ArgSource &s, const std::uint8_t *&) {                                             \
            const auto scene = s.u32();                                                            \
            const auto addr = s.u16();                                                             \
            const Out o = s.out();                                                                 \
            const auto long_payload = s.u8();                                                      \
            return fn(scene, addr, o.bytes, o.len, long_payload);                                  \
        }       \
    }
// Panel commands: scene, address, panel byte, out, long_payload.
#define VELTRA_PANEL_ROW(fn)                                                                       \
    CommandRow {                                                                                   \
#fn, [](ArgSource &s, const std::uint8_t *&) {                                             \
            const auto scene = s.u32();                                                            \
            const auto addr = s.u16();                                                             \
            const auto panel = s.u8();                                                             \
            const Out o = s.out();                                                                 \
            const auto long_payload = s.u8();                                                      \
            return fn(scene, addr, panel, o.bytes, o.len, long_payload);                           \
        }       \
    }

// This is the size in the return type, so it has to be known before the table is seen. Adding or
// removing a row means changing it in the same step, or the assertion below the table stops the
// build.
inline constexpr std::size_t kCommandCount = 66;

// The result refers to a static object that is filled on the first call and lives until the
// program ends, so callers may keep the reference or pointers to its rows. Row order is index
// order: a row inserted in the middle moves each later one up by one, and a stored index then
// picks another command.
inline const std::array<CommandRow, kCommandCount> &command_catalogue() {
    // The array has no written size, so its length is the number of rows really present. With the
    // size given as 66, a list of 65 rows would compile and leave a last row whose name and call
    // are null.
    static constexpr CommandRow table[] = {
        // Provisioning and addressing.
        {"veltra_discover_device",
         [](ArgSource &s, const std::uint8_t *&key) {
             const Out o = s.out();
             // The key parameter is a reference to the caller's pointer, and only this row and the
             // next assign it. The caller has to put the network key there before each call: if
             // the pointer is reused after this row, a row that leaves it alone would still appear
             // to use white_key.
             key = white_key;
             return veltra_discover_device(o.bytes, o.len);
         }},
        {"veltra_device_config",
         [](ArgSource &s, const std::uint8_t *&key) {
             // The draws follow the order of the command's parameters. Keep one draw per local:
             // two draws placed in the argument list could run in either order, and the same input
             // could then give different arguments under another compiler.
             const auto *did = s.block(6);
             const auto addr = s.u16();
             const auto cnt = s.u8();
             // The block may be null, and the null is passed on to the command as it is, so both
             // ways of configuring a device are exercised: with a key of its own and without one.
             const auto *dev_key = s.block(4);
             const Out o = s.out();
             // A device key, when there is one, takes the place of white_key for this payload. The
             // assignment stores the pointer and copies nothing, so the four bytes have to stay in
             // place until the caller has descrambled the payload. It comes before the call, so
             // key is set even when the command returns an error.
             key = dev_key != nullptr ? dev_key : white_key;
             return veltra_device_config(did, addr, cnt, dev_key, o.bytes, o.len);
         }},
        {"veltra_device_modify_addr",
         [](ArgSource &s, const std::uint8_t *&) {
             // The second lambda parameter has no name here because the row leaves the key as the
             // caller set it, which means the network key. A row whose payload uses another key
             // has to name the parameter and assign it.
             const auto *did = s.block(6);
             const auto addr = s.u16();
             const Out o = s.out();
             return veltra_device_modify_addr(did, addr, o.bytes, o.len);
         }},
        VELTRA_SCALAR2_ROW(veltra_device_modify_roomId, u16, u8),
        // Device and group control.
        {"veltra_device_control",
         [](ArgSource &s, const std::uint8_t *&) {
             const auto addr = s.u16();
             // One draw yields both the pointer and its length, and the two go to the command
             // together. Drawing them apart could pair a length with bytes it does not belong to.
             const Data d = s.data(16);
             const Out o = s.out();
             // The byte is passed on as drawn and not reduced to 0 or 1, so the command also meets
             // values such as 2 or 255. It is drawn after the output buffer because that is its
             // place in the parameter list.
             const auto long_payload = s.u8();
             return veltra_device_control(addr, d.bytes, d.len, o.bytes, o.len, long_payload);
         }},
        {"veltra_group_control",
         [](ArgSource &s, const std::uint8_t *&) {
             const auto group = s.u8();
             const auto dev_type = s.u16();
             // The number given to data is two lower than in the device form, 14 against 16. The
             // second generation pair further down keeps the same distance, with 12 against 14.
             const Data d = s.data(14);
             const Out o = s.out();
             const auto long_payload = s.u8();
             return veltra_group_control(group, dev_type, d.bytes, d.len, o.bytes, o.len,
                                         long_payload);
         }},
        {"veltra_bath_control",
         [](ArgSource &s, const std::uint8_t *&) {
             // The list and its count come from a single draw and are passed on as a pair, so the
             // command gets the count that was drawn with that list.
             const Addrs a = s.addrs(5);
             const Data d = s.data(2);
             const Out o = s.out();
             return veltra_bath_control(a.list, a.count, d.bytes, d.len, o.bytes, o.len);
         }},
        {"veltra_group_music",
         [](ArgSource &s, const std::uint8_t *&) {
             const auto group = s.u8();
             const auto flag = s.u8();
             const Data d = s.data(10);
             const Out o = s.out();
             return veltra_group_music(group, flag, d.bytes, d.len, o.bytes, o.len);
         }},
        {"veltra_device_color_mode",
         [](ArgSource &s, const std::uint8_t *&) {
             const auto addr = s.u16();
             const auto mode = s.u8();
             const Data d = s.data8();
             const Out o = s.out();
             // The cast keeps the low eight bits of the length: 255 passes unchanged, while 256
             // would arrive as 0. A length from data8 therefore has to fit in one byte for the
             // command to see the number of bytes really drawn.
             return veltra_device_color_mode(addr, mode, d.bytes, static_cast<std::uint8_t>(d.len),
                                             o.bytes, o.len);
         }},
        {"veltra_group_color_mode",
         [](ArgSource &s, const std::uint8_t *&) {
             const auto group = s.u8();
             const auto mode = s.u8();
             const Data d = s.data8();
             const Out o = s.out();
             // The length is narrowed to one byte here too, so the limit of 255 holds for the
             // group form as well.
             return veltra_group_color_mode(group, mode, d.bytes, static_cast<std::uint8_t>(d.len),
                                            o.bytes, o.len);
         }},
        VELTRA_TARGET_BLOCK_ROW(veltra_device_delay_mode, u16, 8),
        VELTRA_TARGET_BLOCK_ROW(veltra_group_delay_mode, u8, 8),
        // Timers, clock, remote.
        {"veltra_timer_sync_local_date",
         [](ArgSource &s, const std::uint8_t *&) {
             std::uint8_t dt[6];
             // The loop fixes the order of the six draws, dt[0] first, where six calls in the
             // argument list would have none. No calendar range is applied, so bytes such as 0 or
             // 255 reach the command in any of the six places.
             for (auto &b : dt) b = s.u8();
             const Out o = s.out();
             return veltra_timer_sync_local_date(dt[0], dt[1], dt[2], dt[3], dt[4], dt[5], o.bytes,
                                                 o.len);
         }},
        VELTRA_TARGET_BLOCK_ROW(veltra_device_timer_set, u16, 10),
        VELTRA_TARGET_BLOCK_ROW(veltra_device_timer_query, u16, 2),
        VELTRA_SCALAR_ROW(veltra_remote_control_info_clear, u16),
        // Scenes and panels.
        {"veltra_scene_control",
         [](ArgSource &s, const std::uint8_t *&) {
             // This row is written out because it has no address: the scene macro would draw a
             // further 16-bit value between the scene and the output buffer.
             const auto scene = s.u32();
             const Out o = s.out();
             const auto long_payload = s.u8();
             return veltra_scene_control(scene, o.bytes, o.len, long_payload);
         }},
        VELTRA_SCENE_ROW(veltra_scene_exception_device),
        VELTRA_SCENE_ROW(veltra_scene_remove_device),
        {"veltra_scene_bind_device",
         [](ArgSource &s, const std::uint8_t *&) {
             const auto scene = s.u32();
             const auto addr = s.u16();
             // The data block stands between the address and the output buffer, which is why the
             // scene macro does not fit this command although its other arguments are the same.
             const Data d = s.data(12);
             const Out o = s.out();
             const auto long_payload = s.u8();
             return veltra_scene_bind_device(scene, addr, d.bytes, d.len, o.bytes, o.len,
                                             long_payload);
         }},
        VELTRA_PANEL_ROW(veltra_scene_bind_panel),
        VELTRA_PANEL_ROW(veltra_scene_unbind_panel),
        VELTRA_PANEL_ROW(veltra_scene_bind_super_panel),
        // Group membership and status.
        {"veltra_query_all_device_status_v2",
         [](ArgSource &s, const std::uint8_t *&) {
             const Addrs a = s.addrs(0);
             const auto code = s.u8();
             const Out o = s.out();
             return veltra_query_all_device_status_v2(a.list, a.count, code, o.bytes, o.len);
         }},
        {"veltra_add_device_to_group_v2",
         [](ArgSource &s, const std::uint8_t *&) {
             const auto group = s.u8();
             // The group is drawn before the list, as the command takes it. The temporary group
             // row below has no group argument and starts with the list, using the same number,
             // 104, for its addresses.
             const Addrs a = s.addrs(104);
             const Out o = s.out();
             return veltra_add_device_to_group_v2(group, a.list, a.count, o.bytes, o.len);
         }},
        {"veltra_add_device_to_temp_group_v2",
         [](ArgSource &s, const std::uint8_t *&) {
             const Addrs a = s.addrs(104);
             const Out o = s.out();
             return veltra_add_device_to_temp_group_v2(a.list, a.count, o.bytes, o.len);
         }},
        VELTRA_SCALAR2_ROW(veltra_remove_group_v2, u8, u16),
        // Second generation.
        VELTRA_SCALAR_ROW(veltra_device_alexa_state_query_v2, u16),
        VELTRA_SCALAR2_ROW(veltra_device_alexa_state_set_v2, u16, u8),
        {"veltra_scene_bind_group_v2",
         [](ArgSource &s, const std::uint8_t *&) {
             const auto scene = s.u32();
             const auto group = s.u8();
             const auto dev_type = s.u16();
             const Data d = s.data(7);
             const Out o = s.out();
             return veltra_scene_bind_group_v2(scene, group, dev_type, d.bytes, d.len, o.bytes,
                                               o.len);
         }},
        {"veltra_device_control_v2",
         [](ArgSource &s, const std::uint8_t *&) {
             const auto addr = s.u16();
             const Data d = s.data(14);
             const Out o = s.out();
             return veltra_device_control_v2(addr, d.bytes, d.len, o.bytes, o.len);
         }},
        {"veltra_group_control_v2",
         [](ArgSource &s, const std::uint8_t *&) {
             const auto group = s.u8();
             const auto dev_type = s.u16();
             const Data d = s.data(12);
             const Out o = s.out();
             return veltra_group_control_v2(group, dev_type, d.bytes, d.len, o.bytes, o.len);
         }},
        {"veltra_device_bind_virdev_v2",
         [](ArgSource &s, const std::uint8_t *&) {
             const auto addr = s.u16();
             // The byte goes to the command as drawn, with no range applied in this row. The four
             // scalars are too many for the two-scalar macro, so they are drawn one by one in
             // parameter order.
             const auto mask_bit = s.u8();
             const auto virdev = s.u16();
             const auto param = s.u8();
             const Out o = s.out();
             return veltra_device_bind_virdev_v2(addr, mask_bit, virdev, param, o.bytes, o.len);
         }},
        VELTRA_SCALAR2_ROW(veltra_device_unbind_virdev_v2, u16, u16),
        VELTRA_SCALAR2_ROW(veltra_device_recover_time_v2, u16, u16),
        VELTRA_SCALAR2_ROW(veltra_device_backlight_control_v2, u16, u8),
        // Radar sensors, general form.
        VELTRA_MODE_BLOCK_ROW(veltra_radar_params_set, 8),
        VELTRA_MODE_BLOCK_ROW(veltra_radar_scene_bind, 11),
        VELTRA_MODE_BLOCK_ROW(veltra_radar_timer_set, 10),
        VELTRA_MODE_BLOCK_ROW(veltra_radar_scene_timer_set, 9),
        {"veltra_radar_forward",
         [](ArgSource &s, const std::uint8_t *&) {
             // With three scalars and no block this shape matches none of the macros. The
             // one-device and one-group forms further down lack the mode and so fit the two-scalar
             // macro.
             const auto mode = s.u8();
             const auto target = s.u16();
             const auto value = s.u8();
             const Out o = s.out();
             return veltra_radar_forward(mode, target, value, o.bytes, o.len);
         }},
        VELTRA_MODE_BLOCK_ROW(veltra_radar_self_learn, 6),
        VELTRA_SCALAR2_ROW(veltra_radar_clear_self_learn, u8, u16),
        {"veltra_radar_reset_key",
         [](ArgSource &s, const std::uint8_t *&) {
             const auto mode = s.u8();
             const auto target = s.u16();
             const auto value = s.u8();
             const Out o = s.out();
             return veltra_radar_reset_key(mode, target, value, o.bytes, o.len);
         }},
        VELTRA_MODE_BLOCK_ROW(veltra_radar_car_park_set, 14),
        VELTRA_SCALAR_ROW(veltra_radar_timer_query, u16),
        VELTRA_SCALAR_ROW(veltra_radar_scene_timer_query, u16),
        {"veltra_radar_group",
         [](ArgSource &s, const std::uint8_t *&) {
             // The block is the only input. The target macro would draw a target first and pass
             // one argument too many.
             const auto *block = s.block(5);
             const Out o = s.out();
             return veltra_radar_group(block, o.bytes, o.len);
         }},
        // Radar sensors, one device or one group.
        VELTRA_TARGET_BLOCK_ROW(veltra_radar_dev_params_set, u16, 8),
        VELTRA_TARGET_BLOCK_ROW(veltra_radar_group_params_set, u8, 8),
        VELTRA_TARGET_BLOCK_ROW(veltra_radar_dev_scene_bind, u16, 11),
        VELTRA_TARGET_BLOCK_ROW(veltra_radar_group_scene_bind, u8, 11),
        VELTRA_TARGET_BLOCK_ROW(veltra_radar_dev_timer_set, u16, 10),
        VELTRA_TARGET_BLOCK_ROW(veltra_radar_group_timer_set, u8, 10),
        VELTRA_TARGET_BLOCK_ROW(veltra_radar_dev_scene_timer_set, u16, 9),
        VELTRA_TARGET_BLOCK_ROW(veltra_radar_group_scene_timer_set, u8, 9),
        VELTRA_SCALAR2_ROW(veltra_radar_dev_forward, u16, u8),
        VELTRA_SCALAR2_ROW(veltra_radar_group_forward, u8, u8),
        VELTRA_TARGET_BLOCK_ROW(veltra_radar_dev_self_learn, u16, 6),
        VELTRA_TARGET_BLOCK_ROW(veltra_radar_group_self_learn, u8, 6),
        VELTRA_SCALAR_ROW(veltra_radar_dev_clear_self_learn, u16),
        VELTRA_SCALAR_ROW(veltra_radar_group_clear_self_learn, u8),
        VELTRA_SCALAR2_ROW(veltra_radar_dev_reset_key, u16, u8),
        VELTRA_SCALAR2_ROW(veltra_radar_group_reset_key, u8, u8),
        VELTRA_TARGET_BLOCK_ROW(veltra_radar_dev_car_park_set, u16, 14),
        VELTRA_TARGET_BLOCK_ROW(veltra_radar_group_car_park_set, u8, 14),
    };
    // The check runs at compile time and counts rows without comparing names, so a row pasted
    // twice in place of another still adds up to 66. When adding a command, look at the new name
    // as well as the number.
    static_assert(std::size(table) == kCommandCount, "one row per command function");
    // std::to_array copies the rows and takes the length from the table: 66 constant rows become a
    // std::array of 66 CommandRow, the exact type returned. The copy is shallow, as each row holds
    // only pointers to a string literal and a function, and both outlive it.
    static const std::array<CommandRow, kCommandCount> rows = std::to_array(table);
    return rows;
}

#undef VELTRA_MODE_BLOCK_ROW
#undef VELTRA_TARGET_BLOCK_ROW
#undef VELTRA_SCALAR_ROW
#undef VELTRA_SCALAR2_ROW
#undef VELTRA_SCENE_ROW
#undef VELTRA_PANEL_ROW

} // namespace veltra::harness
