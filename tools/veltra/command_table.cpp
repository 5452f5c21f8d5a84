#include "command_table.hpp"

#include <veltra/veltra.h>

#include <stdexcept>
#include <tuple>
#include <type_traits>

namespace veltra::tool {

namespace {

constexpr Param u8(const char *name) {
    return {name, Kind::U8};
}
constexpr Param u16(const char *name) {
    return {name, Kind::U16};
}
constexpr Param u32(const char *name) {
    return {name, Kind::U32};
}
constexpr Param block(const char *name, std::uint32_t size) {
    return {name, Kind::Block, size, size};
}
// Caller data: optional (empty) when it may be empty.
constexpr Param bytes(const char *name, std::uint32_t min, std::uint32_t max) {
    return {name, Kind::Data, min, max, min > 0};
}
constexpr Param addrs(std::uint32_t min, std::uint32_t max) {
    return {"addrs", Kind::Addrs, min, max, min > 0};
}

constexpr Param kAddr = u16("addr");
constexpr Param kGroup = u8("group_id");
constexpr Param kDevType = u16("dev_type");
constexpr Param kSceneId = u32("scene_id");
constexpr Param kPanelByte = u8("panel_byte");
constexpr Param kLongPayload = u8("long_payload").or_default(0);
constexpr Param kTargetMode = u8("target_mode");
constexpr Param kTarget = u16("target");
constexpr Param kRadarValue = u8("radar_value");
// The colour mode byte: the output's --mode is the packet mode.
constexpr Param kColorMode = u8("mode").as("color-mode");

// An empty block still needs a real pointer: the library rejects NULL data.
constexpr std::uint8_t kNoBytes[1] = {0};

// Hands a row's values to its C function, parameter by parameter: an integer
// parameter takes the next integer value, which must have its width; a byte
// or address pointer takes the next block, and when the block is caller data
// or an address list the integer parameter after it takes its length; out
// and out_len take the frame buffer. A row that does not fit its function's
// signature is a fault of the table.
class Cursor {
  public:
    Cursor(const Args &args, std::uint8_t *out, std::uint32_t out_len)
        : args_(args), out_(out), out_len_(out_len) {}

    template <class T> T take() {
        if constexpr (std::is_same_v<T, std::uint8_t *>) {
            pending_ = Pending::OutLen;
            return out_;
        } else if constexpr (std::is_same_v<T, const std::uint8_t *>) {
            const Value &value = next(Kind::Data, Kind::Block);
            if (param().kind == Kind::Data) {
                pending_ = Pending::Length;
                return value.bytes.empty() ? kNoBytes : value.bytes.data();
            }
            ++at_;
            return value.given ? value.bytes.data() : nullptr;
        } else if constexpr (std::is_same_v<T, const std::uint16_t *>) {
            const Value &value = next(Kind::Addrs, Kind::Addrs);
            pending_ = Pending::Length;
            return value.addrs.empty() ? nullptr : value.addrs.data();
        } else {
            static_assert(std::is_integral_v<T>, "a C parameter the table cannot fill");
            return integer<T>();
        }
    }

    void finish() const {
        if (at_ != args_.values.size() || pending_ != Pending::None) fault("parameters left over");
    }

  private:
    enum class Pending { None, Length, OutLen };

    template <class T> T integer() {
        if (pending_ == Pending::OutLen) {
            pending_ = Pending::None;
            return static_cast<T>(out_len_);
        }
        if (pending_ == Pending::Length) {
            pending_ = Pending::None;
            const Value &value = args_.values.at(at_++);
            return static_cast<T>(value.bytes.size() + value.addrs.size());
        }
        const Kind kind = sizeof(T) == 1 ? Kind::U8 : sizeof(T) == 2 ? Kind::U16 : Kind::U32;
        const std::uint64_t number = next(kind, kind).number;
        ++at_;
        return static_cast<T>(number);
    }

    const Param &param() const { return args_.params[at_]; }

    const Value &next(Kind one, Kind other) const {
        if (at_ >= args_.values.size() || (param().kind != one && param().kind != other)) {
            fault("parameter " + std::to_string(at_) + " has the wrong kind");
        }
        return args_.values[at_];
    }

    [[noreturn]] static void fault(const std::string &what) {
        throw std::logic_error("command table: " + what);
    }

    const Args &args_;
    std::uint8_t *out_;
    std::uint32_t out_len_;
    std::size_t at_ = 0;
    Pending pending_ = Pending::None;
};

template <class... P>
int invoke(int (*function)(P...), const Args &args, std::uint8_t *out, std::uint32_t out_len) {
    Cursor cursor(args, out, out_len);
    // A braced list takes the parameters left to right.
    const std::tuple<P...> values{cursor.take<P>()...};
    cursor.finish();
    return std::apply(function, values);
}

template <auto Function> int call(const Args &args, std::uint8_t *out, std::uint32_t out_len) {
    return invoke(Function, args, out, out_len);
}

std::vector<CommandRow> make_table() {
    return {
        // Provisioning and addressing
        {"discover_device",
         "Discovery frame (header type 0); 16 bytes",
         {},
         call<veltra_discover_device>},
        {"device_config",
         "Gives the device did the address addr and the network key, scrambled with dev_key "
         "(the header key when absent); 16 bytes below address 256, else 22",
         {block("did", 6), kAddr, u8("cnt"), block("dev_key", 4).or_default()},
         call<veltra_device_config>},
        {"device_modify_addr",
         "Gives the device did the new address addr; 16 bytes",
         {block("did", 6), kAddr},
         call<veltra_device_modify_addr>},
        {"device_modify_roomId",
         "Sets the room number of the device addr; 16 bytes",
         {kAddr, u8("room_id")},
         call<veltra_device_modify_roomId>},

        // Device and group control
        {"device_control",
         "Controls the device addr with data; 16 or 22 bytes",
         {kAddr, bytes("data", 0, 16), kLongPayload},
         call<veltra_device_control>},
        {"group_control",
         "Controls a group of a device type with data; 16 or 22 bytes",
         {kGroup, kDevType, bytes("data", 0, 14), kLongPayload},
         call<veltra_group_control>},
        {"bath_control",
         "Controls up to 5 devices with data (11 bytes of data and addresses); 16 bytes",
         {addrs(1, 5), bytes("data", 0, 10)},
         call<veltra_bath_control>,
         11},
        {"group_music",
         "Music data for a group; the header flag is header_flag's lowest bit; 16 bytes",
         {kGroup, u8("header_flag"), bytes("data", 0, 10)},
         call<veltra_group_music>},
        {"device_color_mode",
         "Colour mode with data for the device addr; 22 bytes",
         {kAddr, kColorMode, bytes("data", 1, 15)},
         call<veltra_device_color_mode>},
        {"group_color_mode",
         "Colour mode with data for a group; 22 bytes",
         {kGroup, kColorMode, bytes("data", 1, 15)},
         call<veltra_group_color_mode>},
        {"device_delay_mode",
         "Delayed operation for the device addr; 22 bytes",
         {kAddr, block("delay_info", 8)},
         call<veltra_device_delay_mode>},
        {"group_delay_mode",
         "Delayed operation for a group; 22 bytes",
         {kGroup, block("delay_info", 8)},
         call<veltra_group_delay_mode>},

        // Timers, clock and remote
        {"timer_sync_local_date",
         "Sets every device's clock to the bytes dt1..dt6; 22 bytes",
         {u8("dt1"), u8("dt2"), u8("dt3"), u8("dt4"), u8("dt5"), u8("dt6")},
         call<veltra_timer_sync_local_date>},
        {"device_timer_set",
         "Writes a timer record to the device addr; 22 bytes",
         {kAddr, block("timer_info", 10)},
         call<veltra_device_timer_set>},
        {"device_timer_query",
         "Queries the device addr's timers; 22 bytes",
         {kAddr, block("query_info", 2)},
         call<veltra_device_timer_query>},
        {"remote_control_info_clear",
         "Clears the remote control information of the device addr; 22 bytes",
         {kAddr},
         call<veltra_remote_control_info_clear>},

        // Scenes and panels
        {"scene_control",
         "Recalls a scene (24-bit scene_id); 16 or 22 bytes",
         {kSceneId, kLongPayload},
         call<veltra_scene_control>},
        {"scene_exception_device",
         "Marks the device addr as an exception of a scene; 16 or 22 bytes",
         {kSceneId, kAddr, kLongPayload},
         call<veltra_scene_exception_device>},
        {"scene_remove_device",
         "Takes the device addr out of a scene; 16 or 22 bytes",
         {kSceneId, kAddr, kLongPayload},
         call<veltra_scene_remove_device>},
        {"scene_bind_device",
         "Adds the device addr to a scene with data; 16 or 22 bytes",
         {kSceneId, kAddr, bytes("data", 0, 12), kLongPayload},
         call<veltra_scene_bind_device>},
        {"scene_bind_panel",
         "Binds a scene to the panel addr; 16 or 22 bytes",
         {kSceneId, kAddr, kPanelByte, kLongPayload},
         call<veltra_scene_bind_panel>},
        {"scene_unbind_panel",
         "Unbinds a scene from the panel addr; 16 or 22 bytes",
         {kSceneId, kAddr, kPanelByte, kLongPayload},
         call<veltra_scene_unbind_panel>},
        {"scene_bind_super_panel",
         "Binds a scene to the super panel addr; 16 or 22 bytes",
         {kSceneId, kAddr, kPanelByte, kLongPayload},
         call<veltra_scene_bind_super_panel>},

        // Group membership and status
        {"query_all_device_status_v2",
         "Status query for the listed devices, or all devices without --addrs; 22 bytes",
         {addrs(0, 4096), u8("query_code")},
         call<veltra_query_all_device_status_v2>},
        {"add_device_to_group_v2",
         "Adds 1 to 104 devices to a group; 22 bytes",
         {kGroup, addrs(1, 104)},
         call<veltra_add_device_to_group_v2>},
        {"add_device_to_temp_group_v2",
         "Adds 1 to 104 devices to the temporary group 253 (a random word); 22 bytes",
         {addrs(1, 104)},
         call<veltra_add_device_to_temp_group_v2>},
        {"remove_group_v2",
         "Removes a group, naming the device addr; 22 bytes",
         {kGroup, kAddr},
         call<veltra_remove_group_v2>},

        // Second generation
        {"device_alexa_state_query_v2",
         "Queries the device addr's alexa state; 22 bytes",
         {kAddr},
         call<veltra_device_alexa_state_query_v2>},
        {"device_alexa_state_set_v2",
         "Sets the device addr's alexa state; 22 bytes",
         {kAddr, u8("alexa_state")},
         call<veltra_device_alexa_state_set_v2>},
        {"scene_bind_group_v2",
         "Binds a scene to a group of a device type with data; 22 bytes",
         {kSceneId, kGroup, kDevType, bytes("data", 0, 7)},
         call<veltra_scene_bind_group_v2>},
        {"device_control_v2",
         "Second-generation device control with data; 22 bytes",
         {kAddr, bytes("data", 0, 14)},
         call<veltra_device_control_v2>},
        {"group_control_v2",
         "Second-generation group control with data; 22 bytes",
         {kGroup, kDevType, bytes("data", 0, 12)},
         call<veltra_group_control_v2>},
        {"device_bind_virdev_v2",
         "Binds the device addr to a virtual device; 22 bytes",
         {kAddr, u8("mask_bit"), u16("virdev_id"), u8("virdev_param")},
         call<veltra_device_bind_virdev_v2>},
        {"device_unbind_virdev_v2",
         "Unbinds the device addr from a virtual device; 22 bytes",
         {kAddr, u16("virdev_id")},
         call<veltra_device_unbind_virdev_v2>},
        {"device_recover_time_v2",
         "Sets a sensor's recovery time; 22 bytes",
         {kAddr, u16("recovery_time")},
         call<veltra_device_recover_time_v2>},
        {"device_backlight_control_v2",
         "Sets a device's backlight brightness; 22 bytes",
         {kAddr, u8("brightness")},
         call<veltra_device_backlight_control_v2>},

        // Radar sensors: target_mode 0 one device, 1 one group
        {"radar_params_set",
         "Sets radar parameters; 22 bytes",
         {kTargetMode, kTarget, block("radar_params", 8)},
         call<veltra_radar_params_set>},
        {"radar_scene_bind",
         "Binds radar scenes; 22 bytes",
         {kTargetMode, kTarget, block("scene_params", 11)},
         call<veltra_radar_scene_bind>},
        {"radar_timer_set",
         "Sets a radar timer; 22 bytes",
         {kTargetMode, kTarget, block("radar_timer", 10)},
         call<veltra_radar_timer_set>},
        {"radar_scene_timer_set",
         "Sets a radar scene timer; 22 bytes",
         {kTargetMode, kTarget, block("scene_timer", 9)},
         call<veltra_radar_scene_timer_set>},
        {"radar_forward",
         "Radar forwarding with one value byte; 22 bytes",
         {kTargetMode, kTarget, kRadarValue},
         call<veltra_radar_forward>},
        {"radar_self_learn",
         "Starts radar self-learning; 22 bytes",
         {kTargetMode, kTarget, block("learn_params", 6)},
         call<veltra_radar_self_learn>},
        {"radar_clear_self_learn",
         "Clears what a radar learnt; 22 bytes",
         {kTargetMode, kTarget},
         call<veltra_radar_clear_self_learn>},
        {"radar_reset_key",
         "Resets a radar key with one value byte; 22 bytes",
         {kTargetMode, kTarget, kRadarValue},
         call<veltra_radar_reset_key>},
        {"radar_car_park_set",
         "Sets car-park parameters; 22 bytes",
         {kTargetMode, kTarget, block("park_params", 14)},
         call<veltra_radar_car_park_set>},
        {"radar_timer_query",
         "Queries the radar addr's timers; 22 bytes",
         {kAddr},
         call<veltra_radar_timer_query>},
        {"radar_scene_timer_query",
         "Queries the radar addr's scene timers; 22 bytes",
         {kAddr},
         call<veltra_radar_scene_timer_query>},
        {"radar_group",
         "Radar grouping; 22 bytes",
         {block("group_params", 5)},
         call<veltra_radar_group>},

        // Radar wrappers: the device form (target_mode 0) and the group form (1)
        {"radar_dev_params_set",
         "radar_params_set for the device addr; 22 bytes",
         {kAddr, block("radar_params", 8)},
         call<veltra_radar_dev_params_set>},
        {"radar_group_params_set",
         "radar_params_set for a group; 22 bytes",
         {kGroup, block("radar_params", 8)},
         call<veltra_radar_group_params_set>},
        {"radar_dev_scene_bind",
         "radar_scene_bind for the device addr; 22 bytes",
         {kAddr, block("scene_params", 11)},
         call<veltra_radar_dev_scene_bind>},
        {"radar_group_scene_bind",
         "radar_scene_bind for a group; 22 bytes",
         {kGroup, block("scene_params", 11)},
         call<veltra_radar_group_scene_bind>},
        {"radar_dev_timer_set",
         "radar_timer_set for the device addr; 22 bytes",
         {kAddr, block("radar_timer", 10)},
         call<veltra_radar_dev_timer_set>},
        {"radar_group_timer_set",
         "radar_timer_set for a group; 22 bytes",
         {kGroup, block("radar_timer", 10)},
         call<veltra_radar_group_timer_set>},
        {"radar_dev_scene_timer_set",
         "radar_scene_timer_set for the device addr; 22 bytes",
         {kAddr, block("scene_timer", 9)},
         call<veltra_radar_dev_scene_timer_set>},
        {"radar_group_scene_timer_set",
         "radar_scene_timer_set for a group; 22 bytes",
         {kGroup, block("scene_timer", 9)},
         call<veltra_radar_group_scene_timer_set>},
        {"radar_dev_forward",
         "radar_forward for the device addr; 22 bytes",
         {kAddr, kRadarValue},
         call<veltra_radar_dev_forward>},
        {"radar_group_forward",
         "radar_forward for a group; 22 bytes",
         {kGroup, kRadarValue},
         call<veltra_radar_group_forward>},
        {"radar_dev_self_learn",
         "radar_self_learn for the device addr; 22 bytes",
         {kAddr, block("learn_params", 6)},
         call<veltra_radar_dev_self_learn>},
        {"radar_group_self_learn",
         "radar_self_learn for a group; 22 bytes",
         {kGroup, block("learn_params", 6)},
         call<veltra_radar_group_self_learn>},
        {"radar_dev_clear_self_learn",
         "radar_clear_self_learn for the device addr; 22 bytes",
         {kAddr},
         call<veltra_radar_dev_clear_self_learn>},
        {"radar_group_clear_self_learn",
         "radar_clear_self_learn for a group; 22 bytes",
         {kGroup},
         call<veltra_radar_group_clear_self_learn>},
        {"radar_dev_reset_key",
         "radar_reset_key for the device addr; 22 bytes",
         {kAddr, kRadarValue},
         call<veltra_radar_dev_reset_key>},
        {"radar_group_reset_key",
         "radar_reset_key for a group; 22 bytes",
         {kGroup, kRadarValue},
         call<veltra_radar_group_reset_key>},
        {"radar_dev_car_park_set",
         "radar_car_park_set for the device addr; 22 bytes",
         {kAddr, block("park_params", 14)},
         call<veltra_radar_dev_car_park_set>},
        {"radar_group_car_park_set",
         "radar_car_park_set for a group; 22 bytes",
         {kGroup, block("park_params", 14)},
         call<veltra_radar_group_car_park_set>},
    };
}

std::uint64_t max_of(Kind kind) {
    switch (kind) {
    case Kind::U8:
        return 0xFF;
    case Kind::U16:
        return 0xFFFF;
    case Kind::U32:
        return 0xFFFFFFFF;
    default:
        return 0;
    }
}

bool is_integer(Kind kind) {
    return kind == Kind::U8 || kind == Kind::U16 || kind == Kind::U32;
}

std::string count_range(const Param &param, const char *unit) {
    if (param.min == param.max) return "exactly " + std::to_string(param.max) + " " + unit;
    return std::to_string(param.min) + " to " + std::to_string(param.max) + " " + unit;
}

} // namespace

std::string option_name(const Param &param) {
    std::string name = param.option != nullptr ? param.option : param.name;
    for (char &c : name) {
        if (c == '_') c = '-';
    }
    return "--" + name;
}

std::string value_form(const Param &param) {
    switch (param.kind) {
    case Kind::U8:
        return "U8";
    case Kind::U16:
        return "U16";
    case Kind::U32:
        return "U32";
    case Kind::Data:
    case Kind::Block:
        return "HEX";
    case Kind::Addrs:
        return "ADDR,...";
    }
    return "";
}

std::string describe(const Param &param) {
    std::string text;
    switch (param.kind) {
    case Kind::U8:
    case Kind::U16:
    case Kind::U32:
        text = "integer 0 to " + std::to_string(max_of(param.kind)) + ", decimal or 0x-hex";
        break;
    case Kind::Data:
    case Kind::Block:
        text = "hex, " + count_range(param, "bytes");
        break;
    case Kind::Addrs:
        text = "comma-separated addresses, " + count_range(param, "");
        break;
    }
    if (!param.required) {
        if (is_integer(param.kind)) {
            text += "; default " + std::to_string(param.fallback);
        } else {
            text += param.kind == Kind::Data ? "; default none" : "; NULL when absent";
        }
    }
    return text;
}

Parsed<Value> parse_value(const Param &param, std::string_view text) {
    Value value;
    value.given = true;
    if (is_integer(param.kind)) {
        const Parsed<std::uint64_t> number = parse_uint(text, max_of(param.kind));
        if (!number) return {{}, number.error};
        value.number = *number.value;
        return {std::move(value), {}};
    }
    if (param.kind == Kind::Addrs) {
        Parsed<std::vector<std::uint16_t>> list = parse_u16_list(text);
        if (!list) return {{}, list.error};
        value.addrs = std::move(*list.value);
    } else {
        Parsed<Bytes> bytes = parse_hex(text);
        if (!bytes) return {{}, bytes.error};
        value.bytes = std::move(*bytes.value);
    }
    const std::size_t count = value.addrs.size() + value.bytes.size();
    if (count < param.min || count > param.max) {
        const char *unit = param.kind == Kind::Addrs ? "addresses" : "bytes of hex";
        return {{}, "takes " + count_range(param, unit) + "; got " + std::to_string(count)};
    }
    return {std::move(value), {}};
}

std::string check_shared_room(const CommandRow &entry, const std::vector<Value> &values) {
    if (entry.shared_room == 0) return {};
    std::size_t used = 0;
    std::string names;
    for (std::size_t i = 0; i < entry.params.size(); ++i) {
        const Kind kind = entry.params[i].kind;
        if (kind != Kind::Data && kind != Kind::Addrs) continue;
        used += values.at(i).bytes.size() + values.at(i).addrs.size();
        names += (names.empty() ? "" : " and ") + option_name(entry.params[i]);
    }
    if (used <= entry.shared_room) return {};
    return names + " share " + std::to_string(entry.shared_room) +
           " payload bytes (one per address); got " + std::to_string(used);
}

const std::vector<CommandRow> &command_table() {
    static const std::vector<CommandRow> table = make_table();
    return table;
}

const CommandRow *find_command(std::string_view name) {
    for (const CommandRow &entry : command_table()) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

} // namespace veltra::tool
