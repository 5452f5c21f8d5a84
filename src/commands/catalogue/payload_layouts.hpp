// What each command sends: its header type, its opcode and its payload byte
// by byte, a row per command beside the catalogue's rows. `veltra explain`
// names payloads from it; docs/commands.md, the catalogue export and the
// dissector's table are made from it.
//
// The rows are checked against the catalogue when they compile: every
// command has one; a wrapper calls a command with bytes of its own and takes
// the same values and blocks but for the target; every `name` in a row's
// text is a parameter of its command; fixed runs follow one another inside
// the command's payload. A parameter's run takes its width from the
// catalogue.
#pragma once

#include "command_catalogue.hpp"
#include "protocol_constants.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace veltra::catalogue {

enum class OpcodeForm : std::uint8_t {
    None,     // told apart by the header type alone
    Nibble,   // low nibble of payload byte 0 (first-generation payloads)
    Extended, // payload byte 1 behind a zero lead byte (second generation)
    Lead,     // payload byte 0 as a whole
};

constexpr std::string_view form_name(OpcodeForm form) {
    switch (form) {
    case OpcodeForm::None:
        return "none";
    case OpcodeForm::Nibble:
        return "nibble";
    case OpcodeForm::Extended:
        return "extended";
    case OpcodeForm::Lead:
        return "lead";
    }
    return "none";
}

// What a frame of each header type (3 bits) is.
constexpr std::string_view header_type_name(int type) {
    constexpr std::string_view kNames[8] = {
        "discovery",          "discovery request", "configuration", "version report",
        "state/timer report", "command",           "unused",        "unused"};
    return kNames[type & 7];
}

// A payload offset or width: a number of bytes, plus a caller's length
// (the name of a Length parameter) when it depends on one.
struct Extent {
    int bytes = 0;
    std::string_view length{};

    constexpr Extent() = default;
    constexpr Extent(int n) : bytes(n) {} // implicit: a plain number reads best in the rows
    constexpr Extent(int n, std::string_view len) : bytes(n), length(len) {}
    constexpr bool fixed() const { return length.empty(); }
};

// One run of payload bytes.
struct LayoutBytes {
    Extent offset;
    Extent width;
    std::string_view content{}; // empty: the extended opcode
};

inline constexpr std::size_t kMaxLayoutBytes = 9;

struct PayloadLayout {
    std::string_view command{}; // the catalogue row
    int header_type = 0;
    OpcodeForm form = OpcodeForm::None;
    std::uint8_t code = 0;
    std::array<LayoutBytes, kMaxLayoutBytes> byte_list{};
    std::size_t byte_count = 0; // none: the layout of `like`
    std::string_view like{};    // a wrapper: the command it calls
    std::string_view note{};    // what the wrapper fixes, or a second form

    constexpr std::span<const LayoutBytes> bytes() const { return {byte_list.data(), byte_count}; }
    constexpr bool wrapper() const { return !like.empty(); }
};

namespace layouts {

namespace op = protocol::op;

// By name, not by pointer: a sanitizer's build cannot compare pointers into
// the catalogue with null in a constant expression.
constexpr bool in_catalogue(std::string_view command) {
    for (const Command &c : kCommands) {
        if (c.name == command) return true;
    }
    return false;
}
// A command's parameter by name; one without a name when it has none.
constexpr Param param_of(std::string_view command, std::string_view name) {
    for (const Command &c : kCommands) {
        if (c.name != command) continue;
        for (const Param &p : c.params()) {
            if (p.name == name) return p;
        }
    }
    return {};
}
constexpr bool has_param(std::string_view command, std::string_view name) {
    return !param_of(command, name).name.empty();
}
constexpr int payload_room(std::string_view command) {
    for (const Command &c : kCommands) {
        if (c.name == command) return c.frames == Frames::Short ? kShortPayload : kLongPayload;
    }
    return 0;
}
// The bytes a block or one-byte parameter takes on air; 0 for any other.
constexpr int param_width(std::string_view command, std::string_view name) {
    const Param p = param_of(command, name);
    if (p.kind == Kind::Block) return static_cast<int>(p.max);
    if (p.kind == Kind::Integer && p.type == CType::U8 && !p.name.empty()) return 1;
    return 0;
}

// Every `name` in text is a parameter of one of the commands.
constexpr bool names_params(std::string_view text, std::string_view command,
                            std::string_view wrapped = {}) {
    for (std::size_t open = text.find('`'); open != std::string_view::npos;) {
        const std::size_t close = text.find('`', open + 1);
        if (close == std::string_view::npos) return false;
        const std::string_view name = text.substr(open + 1, close - open - 1);
        if (!has_param(command, name) && !has_param(wrapped, name)) return false;
        open = text.find('`', close + 1);
    }
    return true;
}

// The width a parameter's run takes from the catalogue.
inline constexpr Extent kParamWidth{-1};

constexpr Extent data_len(int plus = 0) {
    return {plus, "data_len"};
}
constexpr Extent addr_count() {
    return {0, "addr_count"};
}
// A run holding one parameter, "`name`", as wide as the catalogue makes it.
constexpr LayoutBytes param(int offset, std::string_view content) {
    return {offset, kParamWidth, content};
}

struct ByteList {
    std::array<LayoutBytes, kMaxLayoutBytes> list{};
    std::size_t count = 0;

    constexpr ByteList(std::initializer_list<LayoutBytes> runs) {
        for (const LayoutBytes &b : runs)
            add(b);
    }
    constexpr void add(LayoutBytes b) {
        if (count == kMaxLayoutBytes) throw "more runs than a layout holds";
        list[count++] = b;
    }
};

constexpr PayloadLayout checked(PayloadLayout row) {
    if (!in_catalogue(row.command)) throw "a payload layout names no command of the catalogue";
    if (!names_params(row.note, row.command, row.like))
        throw "a layout's note names a parameter its command lacks";
    const int room = payload_room(row.command);
    int end = 0; // where the run before ends; -1 once that depends on a length
    for (std::size_t i = 0; i < row.byte_count; ++i) {
        LayoutBytes &b = row.byte_list[i];
        if (!names_params(b.content, row.command))
            throw "a layout's run names a parameter its command lacks";
        if (b.width.bytes == kParamWidth.bytes && b.width.fixed()) {
            const std::string_view content = b.content;
            const bool one_name = content.size() > 2 && content.front() == '`' &&
                                  content.back() == '`' &&
                                  content.find('`', 1) == content.size() - 1;
            const int width =
                one_name ? param_width(row.command, content.substr(1, content.size() - 2)) : 0;
            if (width == 0) throw "param() takes one block or one-byte parameter";
            b.width = width;
        }
        for (const Extent &e : {b.offset, b.width}) {
            if (!e.fixed() && param_of(row.command, e.length).role != Role::Length)
                throw "a layout's length names no length parameter of its command";
        }
        if (b.offset.fixed() && b.offset.bytes < end)
            throw "a layout's run starts inside the run before it";
        end = b.offset.fixed() && b.width.fixed() ? b.offset.bytes + b.width.bytes : -1;
        if (end > room) throw "a layout's run lies past the end of its command's payload";
    }
    return row;
}

constexpr PayloadLayout make(std::string_view command, int header_type, OpcodeForm form,
                             std::uint8_t code, ByteList list, std::string_view note) {
    return checked({.command = command,
                    .header_type = header_type,
                    .form = form,
                    .code = code,
                    .byte_list = list.list,
                    .byte_count = list.count,
                    .note = note});
}

inline constexpr int kCommandType = 5;

// Told apart by its header type.
constexpr PayloadLayout typed(std::string_view command, int header_type, ByteList list,
                              std::string_view note = {}) {
    return make(command, header_type, OpcodeForm::None, 0, list, note);
}
constexpr PayloadLayout nibble(std::string_view command, std::uint8_t code, ByteList list,
                               std::string_view note = {}) {
    if (code > 0xF) throw "a nibble opcode above 15";
    return make(command, kCommandType, OpcodeForm::Nibble, code, list, note);
}
constexpr PayloadLayout lead(std::string_view command, std::uint8_t code, ByteList list) {
    return make(command, kCommandType, OpcodeForm::Lead, code, list, {});
}

inline constexpr std::string_view kLeadByte = "0x00, the lead byte";

// The lead byte and the extended opcode, then the runs given.
constexpr PayloadLayout extended(std::string_view command, std::uint8_t code, ByteList rest) {
    ByteList list{{0, 1, kLeadByte}, {1, 1, {}}};
    for (std::size_t i = 0; i < rest.count; ++i)
        list.add(rest.list[i]);
    return make(command, kCommandType, OpcodeForm::Extended, code, list, {});
}

inline constexpr std::string_view kTargetMode = "`target_mode`: 0 one device, 1 one group";
inline constexpr std::string_view kTargetLow =
    "`target` bits 0-7: the device address's low byte, or the group number";
inline constexpr std::string_view kBitmap =
    "address bitmap: bit k (bit k mod 8 of byte k div 8) for each address whose low byte is "
    "base + k modulo 256, k 0 to 103; a low byte of 0 sets none";
inline constexpr std::string_view kSceneId = "`scene_id`, most significant byte first";
inline constexpr std::string_view kAddrLow = "`addr` bits 0-7";

// A targeted radar command: target mode and target, then its block (if any).
constexpr PayloadLayout radar(std::string_view command, std::uint8_t sub_op,
                              std::string_view block = {}) {
    ByteList runs{{2, 1, kTargetMode}, {3, 1, kTargetLow}};
    if (!block.empty()) runs.add(param(4, block));
    return extended(command, op::pass_through(sub_op), runs);
}

inline constexpr PayloadLayout kSends[] = {
    typed("discover_device", 0, {{0, 12, "0"}}),
    typed("device_config", 2,
          {param(0, "`did`"),
           {6, 1, kAddrLow},
           {7, 1, "1"},
           {8, protocol::kKeyLen, "the network key, in its stored order"},
           {12, 1, "`cnt` (18-byte form only)"},
           {13, 5, "0 (18-byte form only)"}},
          "12 bytes below address 256, 18 from 256 on"),
    nibble("device_modify_addr", op::kConfig,
           {{0, 1, "0x91"},
            {1, 2, "0"},
            param(3, "`did`"),
            {9, 1, "`addr` bits 0-7, the new address"},
            {10, 2, "0"}}),
    nibble("device_modify_roomId", op::kConfig,
           {{0, 1, "0x21"}, {1, 1, kAddrLow}, param(2, "`room_id`")}),
    nibble("device_control", op::kDeviceControl,
           {{0, 1, "((`data_len` + 1) << 4) | 2"}, {1, 1, kAddrLow}, {2, data_len(), "`data`"}}),
    nibble("group_control", op::kGroupControl,
           {{0, 1, "((`data_len` + 3) << 4) | 3"},
            {1, 2, "`dev_type`, little-endian"},
            param(3, "`group_id`"),
            {4, data_len(), "`data`"}}),
    nibble("bath_control", op::kBathControl,
           {{0, 1, "((`addr_count` + `data_len`) << 4) | 7"},
            {1, data_len(), "`data`"},
            {data_len(1), addr_count(), "the low byte of each address, in list order"}}),
    nibble(
        "group_music", op::kGroupMusic,
        {{0, 1, "((`data_len` + 1) << 4) | 6"}, param(1, "`group_id`"), {2, data_len(), "`data`"}},
        "the header's flag bit is the lowest bit of `header_flag`"),
    nibble("device_color_mode", op::kDeviceColorMode,
           {{0, 1, "((`data_len` + 2) << 4) | 8"},
            {1, 1, kAddrLow},
            param(2, "`mode`"),
            {3, data_len(), "`data`"}}),
    nibble("group_color_mode", op::kGroupColorMode,
           {{0, 1, "((`data_len` + 2) << 4) | 0xC"},
            param(1, "`group_id`"),
            param(2, "`mode`"),
            {3, data_len(), "`data`"}}),
    nibble("device_delay_mode", op::kDeviceDelay,
           {{0, 1, "0x9E"}, {1, 1, kAddrLow}, param(2, "`delay_info`")}),
    nibble("group_delay_mode", op::kGroupDelay,
           {{0, 1, "0x9F"}, param(1, "`group_id`"), param(2, "`delay_info`")}),
    nibble("timer_sync_local_date", op::kClock,
           {{0, 1, "0x89"},
            {1, 1, "0"},
            {2, 3, "`dt1`, `dt2`, `dt3`"},
            {5, 1, "0"},
            {6, 3, "`dt4`, `dt5`, `dt6`"}}),
    nibble("device_timer_set", op::kClock,
           {{0, 1, "0xB9"}, {1, 1, kAddrLow}, param(2, "`timer_info`")}),
    nibble("device_timer_query", op::kTimerQuery,
           {{0, 1, "0x3A"}, {1, 1, kAddrLow}, param(2, "`query_info`")}),
    nibble("remote_control_info_clear", op::kRemoteClear, {{0, 1, "0x1D"}, {1, 1, kAddrLow}}),
    nibble("scene_control", op::kSceneControl,
           {{0, 1, "0x3B"}, {1, protocol::kSceneIdLen, kSceneId}}),
    nibble("scene_bind_device", op::kRoomScene,
           {{0, 1, "((`data_len` + 5) << 4) | 4"},
            {1, 1, kAddrLow},
            {2, 1, "0, add a device"},
            {3, protocol::kSceneIdLen, kSceneId},
            {6, data_len(), "`data`"}}),
    nibble("scene_remove_device", op::kRoomScene,
           {{0, 1, "0x54"},
            {1, 1, kAddrLow},
            {2, 1, "1, remove a device"},
            {3, protocol::kSceneIdLen, kSceneId}}),
    nibble("scene_exception_device", op::kRoomScene,
           {{0, 1, "0x54"},
            {1, 1, kAddrLow},
            {2, 1, "3, mark a device as exception"},
            {3, protocol::kSceneIdLen, kSceneId}}),
    nibble("scene_bind_panel", op::kRoomScene,
           {{0, 1, "0x64"},
            {1, 1, kAddrLow},
            {2, 1, "0, bind a panel"},
            {3, protocol::kSceneIdLen, kSceneId},
            param(6, "`panel_byte`")}),
    nibble("scene_unbind_panel", op::kRoomScene,
           {{0, 1, "0x64"},
            {1, 1, kAddrLow},
            {2, 1, "1, unbind a panel"},
            {3, protocol::kSceneIdLen, kSceneId},
            {6, 1,
             "bits 8-11 of `scene_id` in the high nibble, the low nibble of "
             "`panel_byte`"}}),
    nibble("scene_bind_super_panel", op::kRoomScene,
           {{0, 1, "0x64"},
            {1, 1, kAddrLow},
            {2, 1, "4, bind a super panel"},
            {3, protocol::kSceneIdLen, kSceneId},
            param(6, "`panel_byte`")}),
    extended("query_all_device_status_v2", op::kGroupStatus,
             {param(2, "`query_code`"),
              {3, 1, "0"},
              {4, 1, "base: the low byte of the first address; 0 with no addresses"},
              {5, 13, "as in add_device_to_group_v2; 01 and twelve 00 with no addresses"}}),
    extended("add_device_to_group_v2", op::kGroup,
             {param(2, "`group_id`"),
              {3, 1, "0"},
              {4, 1, "base: the low byte of the first address"},
              {5, 13, kBitmap}}),
    lead("add_device_to_temp_group_v2", op::kTempGroup,
         {{0, 1, "0x45"},
          {1, 1, "0xFD, the temporary group"},
          {2, 1, "base: the low byte of the first address"},
          {3, 2, "a random word, little-endian"},
          {5, 13, kBitmap}}),
    extended(
        "remove_group_v2", op::kGroup,
        {param(2, "`group_id`"), {3, 1, "0"}, {4, 1, kAddrLow}, {5, 13, "0, an empty bitmap"}}),
    extended("device_alexa_state_query_v2", op::kAlexaQuery, {{2, 1, kAddrLow}, {3, 1, "0"}}),
    extended("device_alexa_state_set_v2", op::kAlexaSet,
             {{2, 1, kAddrLow}, {3, 1, "1"}, param(4, "`alexa_state`")}),
    extended("scene_bind_group_v2", op::kGroupScene,
             {{2, 2, "`dev_type`, little-endian"},
              param(4, "`group_id`"),
              {5, 1, "`data_len` + 5"},
              {6, 1, "0"},
              {7, 1, "0, add"},
              {8, protocol::kSceneIdLen, kSceneId},
              {11, data_len(), "`data`"}}),
    extended("device_control_v2", op::kDeviceControlV2,
             {{2, 1, "`data_len` + 1"}, {3, 1, kAddrLow}, {4, data_len(), "`data`"}}),
    extended("group_control_v2", op::kGroupControlV2,
             {{2, 1, "`data_len` + 3"},
              {3, 2, "`dev_type`, little-endian"},
              param(5, "`group_id`"),
              {6, data_len(), "`data`"}}),
    extended("device_bind_virdev_v2", op::kVirDevBind,
             {{2, 1, kAddrLow},
              {3, 2, "`virdev_id`, little-endian"},
              param(5, "`virdev_param`"),
              {6, 2, "a 16-bit mask with bit `mask_bit` set, little-endian"}}),
    extended("device_unbind_virdev_v2", op::kVirDevUnbind,
             {{2, 1, kAddrLow}, {3, 2, "`virdev_id`, little-endian"}}),
    extended("device_recover_time_v2", op::kRecoveryTime,
             {{2, 1, kAddrLow}, {3, 2, "`recovery_time`, little-endian"}}),
    extended("device_backlight_control_v2", op::kBacklight,
             {{2, 1, kAddrLow}, param(3, "`brightness`")}),
    radar("radar_params_set", op::kRadarParamsSet, "`radar_params`"),
    radar("radar_scene_bind", op::kRadarSceneBind, "`scene_params`"),
    radar("radar_timer_set", op::kRadarTimerSet, "`radar_timer`"),
    radar("radar_scene_timer_set", op::kRadarSceneTimerSet, "`scene_timer`"),
    radar("radar_forward", op::kRadarForward, "`radar_value`"),
    radar("radar_self_learn", op::kRadarSelfLearn, "`learn_params`"),
    radar("radar_clear_self_learn", op::kRadarClearSelfLearn),
    radar("radar_reset_key", op::kRadarResetKey, "`radar_value`"),
    radar("radar_car_park_set", op::kRadarCarParkSet, "`park_params`"),
    extended("radar_timer_query", op::pass_through(op::kRadarTimerQuery), {{2, 1, kAddrLow}}),
    extended("radar_scene_timer_query", op::pass_through(op::kRadarSceneTimerQuery),
             {{2, 1, kAddrLow}}),
    extended("radar_group", op::pass_through(op::kRadarGroup), {param(2, "`group_params`")}),
};

// What a radar wrapper targets: one device (target_mode 0) or one group (1).
enum class Target : std::uint8_t { Device, Group };

// Whether every value and block `from` takes but those named is one that `to`
// takes too, alike: the wrapper's caller gives the bytes the command it calls
// reads.
constexpr bool takes_alike(std::string_view from, std::string_view to, std::string_view skip_a,
                           std::string_view skip_b) {
    for (const Command &c : kCommands) {
        if (c.name != from) continue;
        for (const Param &p : c.params()) {
            if (!p.caller_facing() || p.name == skip_a || p.name == skip_b) continue;
            const Param q = param_of(to, p.name);
            if (q.name.empty() || q.role != p.role || q.kind != p.kind || q.type != p.type ||
                q.min != p.min || q.max != p.max)
                return false;
        }
    }
    return true;
}

// A wrapper sends what the command it calls sends, and takes what it takes
// but for the target, which it names by the device's address or the group.
constexpr PayloadLayout wrapper(std::string_view command, std::string_view calls, Target target) {
    const std::string_view names = target == Target::Group ? "group_id" : "addr";
    if (!has_param(command, names) || !has_param(calls, "target_mode") ||
        !has_param(calls, "target"))
        throw "a wrapper names its target by addr or group_id for a command of target_mode and "
              "target";
    if (!takes_alike(command, calls, names, {}) ||
        !takes_alike(calls, command, "target_mode", "target"))
        throw "a wrapper takes other values or blocks than the command it calls";
    for (const PayloadLayout &sent : kSends) {
        if (sent.command != calls) continue;
        return checked({.command = command,
                        .header_type = sent.header_type,
                        .form = sent.form,
                        .code = sent.code,
                        .like = calls,
                        .note = target == Target::Group ? "`target_mode` 1, `target` = `group_id`"
                                                        : "`target_mode` 0, `target` = `addr`"});
    }
    throw "a wrapper calls no command with a payload layout of its own";
}

inline constexpr PayloadLayout kWrappers[] = {
    wrapper("radar_dev_params_set", "radar_params_set", Target::Device),
    wrapper("radar_group_params_set", "radar_params_set", Target::Group),
    wrapper("radar_dev_scene_bind", "radar_scene_bind", Target::Device),
    wrapper("radar_group_scene_bind", "radar_scene_bind", Target::Group),
    wrapper("radar_dev_timer_set", "radar_timer_set", Target::Device),
    wrapper("radar_group_timer_set", "radar_timer_set", Target::Group),
    wrapper("radar_dev_scene_timer_set", "radar_scene_timer_set", Target::Device),
    wrapper("radar_group_scene_timer_set", "radar_scene_timer_set", Target::Group),
    wrapper("radar_dev_forward", "radar_forward", Target::Device),
    wrapper("radar_group_forward", "radar_forward", Target::Group),
    wrapper("radar_dev_self_learn", "radar_self_learn", Target::Device),
    wrapper("radar_group_self_learn", "radar_self_learn", Target::Group),
    wrapper("radar_dev_clear_self_learn", "radar_clear_self_learn", Target::Device),
    wrapper("radar_group_clear_self_learn", "radar_clear_self_learn", Target::Group),
    wrapper("radar_dev_reset_key", "radar_reset_key", Target::Device),
    wrapper("radar_group_reset_key", "radar_reset_key", Target::Group),
    wrapper("radar_dev_car_park_set", "radar_car_park_set", Target::Device),
    wrapper("radar_group_car_park_set", "radar_car_park_set", Target::Group),
};

template <std::size_t A, std::size_t B>
constexpr std::array<PayloadLayout, A + B> joined(const PayloadLayout (&a)[A],
                                                  const PayloadLayout (&b)[B]) {
    std::array<PayloadLayout, A + B> all{};
    for (std::size_t i = 0; i < A; ++i)
        all[i] = a[i];
    for (std::size_t i = 0; i < B; ++i)
        all[A + i] = b[i];
    return all;
}

// The order of the rows is the order of an opcode's names in explain's
// output and the dissector's table.
inline constexpr auto kAll = joined(kSends, kWrappers);

constexpr bool one_per_command() {
    if (kAll.size() != kCommands.size()) return false;
    for (const Command &c : kCommands) {
        int rows = 0;
        for (const PayloadLayout &l : kAll)
            rows += l.command == c.name ? 1 : 0;
        if (rows != 1) return false;
    }
    return true;
}
static_assert(one_per_command(), "every command of the catalogue has exactly one payload layout");

} // namespace layouts

inline constexpr std::span<const PayloadLayout> kPayloadLayouts{layouts::kAll};

// The layout of a command, or null when the catalogue lacks it.
constexpr const PayloadLayout *layout_of(std::string_view command) {
    for (const PayloadLayout &l : kPayloadLayouts) {
        if (l.command == command) return &l;
    }
    return nullptr;
}

} // namespace veltra::catalogue
