/*
 * Builds one table of payload layouts and answers lookups by command name or by opcode from it.
 * The first call to payload_layouts makes the rows in two steps: the list is written out with the
 * help of radar and wrapper, then the wrappers, which have no bytes of their own, receive the code
 * of the command they call. After that the table never changes. Lookups by opcode pass over
 * wrappers, since their payload is the called command's.
 */
#include "payload_layouts.hpp"

#include <optional>
#include <string>

namespace veltra::tool {

namespace {

using enum OpcodeForm;

// Nibble rows use codes 1 to 15, so a whole byte of 0 in this place cannot be one of them.
constexpr const char *kLead = "0x00, the lead byte";
// The text before the colon becomes the field's name in fixed_fields, here target_mode, so
// rewording it renames the field.
constexpr const char *kTargetMode = "`target_mode`: 0 one device, 1 one group";
constexpr const char *kTargetLow =
    "`target` bits 0-7: the device address's low byte, or the group number";
// The 104 bits fill the 13 bytes that the rows give this entry. With base 0xF0, low byte 0x04 is k
// = 20, since 0xF0 + 20 = 0x104, and so bit 4 of byte 2; k = 16 gives low byte 0 and stays clear.
constexpr const char *kBitmap =
    "address bitmap: bit k (bit k mod 8 of byte k div 8) for each address whose low byte is "
    "base + k modulo 256, k 0 to 103; a low byte of 0 sets none";
// Notes for wrapper rows: the called command takes a target, and the wrapper fixes its mode and
// names the argument that supplies it.
constexpr const char *kDevice = "`target_mode` 0, `target` = `addr`";
constexpr const char *kGroup = "`target_mode` 1, `target` = `group_id`";

// A targeted radar command: lead byte, extended opcode, target, block.
PayloadLayout radar(const char *command, std::uint8_t code, const char *block_width,
                    const char *block) {
    // Offsets 0 to 3 are the same for each command built here, so fixed_fields finds target_mode
    // at 2 and "target bits 0-7" at 3.
    PayloadLayout row{
        command,
        5,
        Extended,
        code,
        {{"0", "1", kLead}, {"1", "1", nullptr}, {"2", "1", kTargetMode}, {"3", "1", kTargetLow}}};
    // A null block means that the payload ends with the target at offset 3, as for
    // radar_clear_self_learn. Its block_width is null too and must not reach a row, because
    // fixed_fields builds a string from each width.
    if (block != nullptr) row.bytes.push_back({"4", block_width, block});
    return row;
}

// The row borrows its layout: bytes stay empty, main is kept in like, and code 0 holds the place
// until make_layouts copies the real one in. Pointers are stored, not text, so the arguments must
// outlive the table, as string literals do.
PayloadLayout wrapper(const char *command, const char *main, bool group) {
    return PayloadLayout{command, 5, Extended, 0, {}, main, group ? kGroup : kDevice};
}

std::vector<PayloadLayout> make_layouts() {
    // A null content stands for the opcode byte, whose value is in the row's code. Where byte 0 is
    // computed from `data_len`, its high nibble counts the bytes after it: device_control with
    // data_len 3 has ((3 + 1) << 4) | 2 = 0x42, four bytes behind opcode 2. The same count is
    // written out in 0x9E, one address byte and eight of delay_info behind opcode 14. In such rows
    // a changed width needs a changed byte 0.
    std::vector<PayloadLayout> rows = {
        {"discover_device", 0, None, 0, {{"0", "12", "0"}}},
        {"device_config",
         2,
         None,
         0,
         {{"0", "6", "`did`"},
          {"6", "1", "`addr` bits 0-7"},
          {"7", "1", "1"},
          {"8", "4", "the network key, in its stored order"},
          {"12", "1", "`cnt` (18-byte form only)"},
          {"13", "5", "0 (18-byte form only)"}},
         nullptr,
         "12 bytes below address 256, 18 from 256 on"},
        {"device_modify_addr",
         5,
         Nibble,
         1,
         {{"0", "1", "0x91"},
          {"1", "2", "0"},
          {"3", "6", "`did`"},
          {"9", "1", "`addr` bits 0-7, the new address"},
          {"10", "2", "0"}}},
        {"device_modify_roomId",
         5,
         Nibble,
         1,
         {{"0", "1", "0x21"}, {"1", "1", "`addr` bits 0-7"}, {"2", "1", "`room_id`"}}},
        {"device_control",
         5,
         Nibble,
         2,
         {{"0", "1", "((`data_len` + 1) << 4) | 2"},
          {"1", "1", "`addr` bits 0-7"},
          {"2", "`data_len`", "`data`"}}},
        {"group_control",
         5,
         Nibble,
         3,
         {{"0", "1", "((`data_len` + 3) << 4) | 3"},
          {"1", "2", "`dev_type`, little-endian"},
          {"3", "1", "`group_id`"},
          {"4", "`data_len`", "`data`"}}},
        {"bath_control",
         5,
         Nibble,
         7,
         {{"0", "1", "((`addr_count` + `data_len`) << 4) | 7"},
          {"1", "`data_len`", "`data`"},
          {"1 + `data_len`", "`addr_count`", "the low byte of each address, in list order"}}},
        {"group_music",
         5,
         Nibble,
         6,
         {{"0", "1", "((`data_len` + 1) << 4) | 6"},
          {"1", "1", "`group_id`"},
          {"2", "`data_len`", "`data`"}},
         nullptr,
         "the header's flag bit is the lowest bit of `header_flag`"},
        {"device_color_mode",
         5,
         Nibble,
         8,
         {{"0", "1", "((`data_len` + 2) << 4) | 8"},
          {"1", "1", "`addr` bits 0-7"},
          {"2", "1", "`mode`"},
          {"3", "`data_len`", "`data`"}}},
        {"group_color_mode",
         5,
         Nibble,
         12,
         {{"0", "1", "((`data_len` + 2) << 4) | 0xC"},
          {"1", "1", "`group_id`"},
          {"2", "1", "`mode`"},
          {"3", "`data_len`", "`data`"}}},
        {"device_delay_mode",
         5,
         Nibble,
         14,
         {{"0", "1", "0x9E"}, {"1", "1", "`addr` bits 0-7"}, {"2", "8", "`delay_info`"}}},
        {"group_delay_mode",
         5,
         Nibble,
         15,
         {{"0", "1", "0x9F"}, {"1", "1", "`group_id`"}, {"2", "8", "`delay_info`"}}},
        {"timer_sync_local_date",
         5,
         Nibble,
         9,
         {{"0", "1", "0x89"},
          {"1", "1", "0"},
          {"2", "3", "`dt1`, `dt2`, `dt3`"},
          {"5", "1", "0"},
          {"6", "3", "`dt4`, `dt5`, `dt6`"}}},
        {"device_timer_set",
         5,
         Nibble,
         9,
         {{"0", "1", "0xB9"}, {"1", "1", "`addr` bits 0-7"}, {"2", "10", "`timer_info`"}}},
        {"device_timer_query",
         5,
         Nibble,
         10,
         {{"0", "1", "0x3A"}, {"1", "1", "`addr` bits 0-7"}, {"2", "2", "`query_info`"}}},
        {"remote_control_info_clear",
         5,
         Nibble,
         13,
         {{"0", "1", "0x1D"}, {"1", "1", "`addr` bits 0-7"}}},
        {"scene_control",
         5,
         Nibble,
         11,
         {{"0", "1", "0x3B"}, {"1", "3", "`scene_id`, most significant byte first"}}},
        {"scene_bind_device",
         5,
         Nibble,
         4,
         {{"0", "1", "((`data_len` + 5) << 4) | 4"},
          {"1", "1", "`addr` bits 0-7"},
          {"2", "1", "0, add a device"},
          {"3", "3", "`scene_id`, most significant byte first"},
          {"6", "`data_len`", "`data`"}}},
        {"scene_remove_device",
         5,
         Nibble,
         4,
         {{"0", "1", "0x54"},
          {"1", "1", "`addr` bits 0-7"},
          {"2", "1", "1, remove a device"},
          {"3", "3", "`scene_id`, most significant byte first"}}},
        {"scene_exception_device",
         5,
         Nibble,
         4,
         {{"0", "1", "0x54"},
          {"1", "1", "`addr` bits 0-7"},
          {"2", "1", "3, mark a device as exception"},
          {"3", "3", "`scene_id`, most significant byte first"}}},
        {"scene_bind_panel",
         5,
         Nibble,
         4,
         {{"0", "1", "0x64"},
          {"1", "1", "`addr` bits 0-7"},
          {"2", "1", "0, bind a panel"},
          {"3", "3", "`scene_id`, most significant byte first"},
          {"6", "1", "`panel_byte`"}}},
        {"scene_unbind_panel",
         5,
         Nibble,
         4,
         {{"0", "1", "0x64"},
          {"1", "1", "`addr` bits 0-7"},
          {"2", "1", "1, unbind a panel"},
          {"3", "3", "`scene_id`, most significant byte first"},
          {"6", "1",
           "bits 8-11 of `scene_id` in the high nibble, the low nibble of `panel_byte`"}}},
        {"scene_bind_super_panel",
         5,
         Nibble,
         4,
         {{"0", "1", "0x64"},
          {"1", "1", "`addr` bits 0-7"},
          {"2", "1", "4, bind a super panel"},
          {"3", "3", "`scene_id`, most significant byte first"},
          {"6", "1", "`panel_byte`"}}},
        {"query_all_device_status_v2",
         5,
         Extended,
         0x40,
         {{"0", "1", kLead},
          {"1", "1", nullptr},
          {"2", "1", "`query_code`"},
          {"3", "1", "0"},
          {"4", "1", "base: the low byte of the first address; 0 with no addresses"},
          {"5", "13", "as in add_device_to_group_v2; 01 and twelve 00 with no addresses"}}},
        {"add_device_to_group_v2",
         5,
         Extended,
         0x41,
         {{"0", "1", kLead},
          {"1", "1", nullptr},
          {"2", "1", "`group_id`"},
          {"3", "1", "0"},
          {"4", "1", "base: the low byte of the first address"},
          {"5", "13", kBitmap}}},
        {"add_device_to_temp_group_v2",
         5,
         Lead,
         0x45,
         {{"0", "1", "0x45"},
          {"1", "1", "0xFD, the temporary group"},
          {"2", "1", "base: the low byte of the first address"},
          {"3", "2", "a random word, little-endian"},
          {"5", "13", kBitmap}}},
        {"remove_group_v2",
         5,
         Extended,
         0x41,
         {{"0", "1", kLead},
          {"1", "1", nullptr},
          {"2", "1", "`group_id`"},
          {"3", "1", "0"},
          {"4", "1", "`addr` bits 0-7"},
          {"5", "13", "0, an empty bitmap"}}},
        {"device_alexa_state_query_v2",
         5,
         Extended,
         0x42,
         {{"0", "1", kLead}, {"1", "1", nullptr}, {"2", "1", "`addr` bits 0-7"}, {"3", "1", "0"}}},
        {"device_alexa_state_set_v2",
         5,
         Extended,
         0x43,
         {{"0", "1", kLead},
          {"1", "1", nullptr},
          {"2", "1", "`addr` bits 0-7"},
          {"3", "1", "1"},
          {"4", "1", "`alexa_state`"}}},
        {"scene_bind_group_v2",
         5,
         Extended,
         0x45,
         {{"0", "1", kLead},
          {"1", "1", nullptr},
          {"2", "2", "`dev_type`, little-endian"},
          {"4", "1", "`group_id`"},
          {"5", "1", "`data_len` + 5"},
          {"6", "1", "0"},
          {"7", "1", "0, add"},
          {"8", "3", "`scene_id`, most significant byte first"},
          {"11", "`data_len`", "`data`"}}},
        {"device_control_v2",
         5,
         Extended,
         0x46,
         {{"0", "1", kLead},
          {"1", "1", nullptr},
          {"2", "1", "`data_len` + 1"},
          {"3", "1", "`addr` bits 0-7"},
          {"4", "`data_len`", "`data`"}}},
        {"group_control_v2",
         5,
         Extended,
         0x47,
         {{"0", "1", kLead},
          {"1", "1", nullptr},
          {"2", "1", "`data_len` + 3"},
          {"3", "2", "`dev_type`, little-endian"},
          {"5", "1", "`group_id`"},
          {"6", "`data_len`", "`data`"}}},
        {"device_bind_virdev_v2",
         5,
         Extended,
         0x48,
         {{"0", "1", kLead},
          {"1", "1", nullptr},
          {"2", "1", "`addr` bits 0-7"},
          {"3", "2", "`virdev_id`, little-endian"},
          {"5", "1", "`virdev_param`"},
          {"6", "2", "a 16-bit mask with bit `mask_bit` set, little-endian"}}},
        {"device_unbind_virdev_v2",
         5,
         Extended,
         0x49,
         {{"0", "1", kLead},
          {"1", "1", nullptr},
          {"2", "1", "`addr` bits 0-7"},
          {"3", "2", "`virdev_id`, little-endian"}}},
        {"device_recover_time_v2",
         5,
         Extended,
         0x5F,
         {{"0", "1", kLead},
          {"1", "1", nullptr},
          {"2", "1", "`addr` bits 0-7"},
          {"3", "2", "`recovery_time`, little-endian"}}},
        {"device_backlight_control_v2",
         5,
         Extended,
         0x60,
         {{"0", "1", kLead},
          {"1", "1", nullptr},
          {"2", "1", "`addr` bits 0-7"},
          {"3", "1", "`brightness`"}}},
        radar("radar_params_set", 0x5E, "8", "`radar_params`"),
        radar("radar_scene_bind", 0x58, "11", "`scene_params`"),
        radar("radar_timer_set", 0x5D, "10", "`radar_timer`"),
        radar("radar_scene_timer_set", 0x5A, "9", "`scene_timer`"),
        radar("radar_forward", 0x62, "1", "`radar_value`"),
        radar("radar_self_learn", 0x64, "6", "`learn_params`"),
        radar("radar_clear_self_learn", 0x66, nullptr, nullptr),
        radar("radar_reset_key", 0x67, "1", "`radar_value`"),
        radar("radar_car_park_set", 0x65, "14", "`park_params`"),
        {"radar_timer_query",
         5,
         Extended,
         0x5C,
         {{"0", "1", kLead}, {"1", "1", nullptr}, {"2", "1", "`addr` bits 0-7"}}},
        {"radar_scene_timer_query",
         5,
         Extended,
         0x59,
         {{"0", "1", kLead}, {"1", "1", nullptr}, {"2", "1", "`addr` bits 0-7"}}},
        {"radar_group",
         5,
         Extended,
         0x57,
         {{"0", "1", kLead}, {"1", "1", nullptr}, {"2", "5", "`group_params`"}}},
        wrapper("radar_dev_params_set", "radar_params_set", false),
        wrapper("radar_group_params_set", "radar_params_set", true),
        wrapper("radar_dev_scene_bind", "radar_scene_bind", false),
        wrapper("radar_group_scene_bind", "radar_scene_bind", true),
        wrapper("radar_dev_timer_set", "radar_timer_set", false),
        wrapper("radar_group_timer_set", "radar_timer_set", true),
        wrapper("radar_dev_scene_timer_set", "radar_scene_timer_set", false),
        wrapper("radar_group_scene_timer_set", "radar_scene_timer_set", true),
        wrapper("radar_dev_forward", "radar_forward", false),
        wrapper("radar_group_forward", "radar_forward", true),
        wrapper("radar_dev_self_learn", "radar_self_learn", false),
        wrapper("radar_group_self_learn", "radar_self_learn", true),
        wrapper("radar_dev_clear_self_learn", "radar_clear_self_learn", false),
        wrapper("radar_group_clear_self_learn", "radar_clear_self_learn", true),
        wrapper("radar_dev_reset_key", "radar_reset_key", false),
        wrapper("radar_group_reset_key", "radar_reset_key", true),
        wrapper("radar_dev_car_park_set", "radar_car_park_set", false),
        wrapper("radar_group_car_park_set", "radar_car_park_set", true),
    };
    // A wrapper sends what the command it calls sends.
    for (PayloadLayout &row : rows) {
        // The rows that wrappers name are not wrappers themselves and have their code from the
        // list, so the order of rows does not matter here. A wrapper naming another wrapper would
        // make it matter.
        if (row.like == nullptr) continue;
        for (const PayloadLayout &main : rows) {
            // The std::string makes this a comparison of text; two const char pointers would
            // compare addresses. For radar_dev_reset_key it finds radar_reset_key and copies 0x67.
            // A like that matches no row would leave the code at 0.
            if (std::string(main.command) == row.like) row.code = main.code;
        }
    }
    return rows;
}

} // namespace

const std::vector<PayloadLayout> &payload_layouts() {
    // A function-local static is built once, on first use, even when several threads arrive
    // together. Pointers into it stay good because the vector is never changed afterwards.
    static const std::vector<PayloadLayout> rows = make_layouts();
    return rows;
}

// Returns null for an unknown name. For a wrapper such as radar_dev_forward the row has no bytes,
// and the caller has to follow like to radar_forward for them.
const PayloadLayout *find_layout(const std::string &command) {
    for (const PayloadLayout &row : payload_layouts()) {
        if (command == row.command) return &row;
    }
    return nullptr;
}

// Names come in table order: Nibble 9 gives "timer_sync_local_date, device_timer_set". None with
// code 0 gives the two commands without an opcode, discover_device and device_config.
std::string commands_with_opcode(OpcodeForm form, std::uint8_t code) {
    std::string names;
    for (const PayloadLayout &row : payload_layouts()) {
        // Form and code must both match, since 0x45 occurs as Lead and as Extended. Without the
        // test of like, Extended 0x5E would list radar_params_set and its two wrappers.
        if (row.form != form || row.code != code || row.like != nullptr) continue;
        if (!names.empty()) names += ", ";
        names += row.command;
    }
    return names;
}

// Finds the single sending row first, then keeps the entries whose place does not depend on the
// caller's lengths. Nibble 2 belongs to device_control alone and gives one field, offset 1, width
// 1, "addr bits 0-7": byte 0 is the opcode, and the width of data varies.
std::vector<FixedField> fixed_fields(OpcodeForm form, std::uint8_t code) {
    const PayloadLayout *only = nullptr;
    for (const PayloadLayout &row : payload_layouts()) {
        if (row.form != form || row.code != code || row.like != nullptr) continue;
        // Two senders can use the same bytes differently: under Extended 0x41, byte 4 is a bitmap
        // base for add_device_to_group_v2 and an address for remove_group_v2.
        if (only != nullptr) return {};
        only = &row;
    }
    if (only == nullptr) return {};
    // Turns layout text into a number only when it is digits throughout, so "13" gives 13 while "1
    // + `data_len`" gives nothing.
    const auto whole = [](const char *text) -> std::optional<std::size_t> {
        const std::string t = text;
        // The empty test is needed because find_first_not_of returns npos for an empty string too,
        // and stoul would throw on it.
        if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return {};
        return std::stoul(t);
    };
    // The opcode (and lead) bytes are named already.
    const std::size_t first = form == OpcodeForm::Extended ? 2 : 1;
    std::vector<FixedField> fields;
    for (const LayoutBytes &b : only->bytes) {
        const auto offset = whole(b.offset);
        const auto width = whole(b.width);
        // The optionals are tested before *offset is read. A null content must be skipped as well,
        // since the string below cannot be built from it.
        if (!offset || !width || *offset < first || b.content == nullptr) continue;
        std::string name = b.content;
        std::erase(name, '`');
        // The name is the text up to the first colon, or all of it when there is none. With the
        // backticks gone, kTargetMode becomes "target_mode", while "dev_type, little-endian" keeps
        // its ending.
        fields.push_back({*offset, *width, name.substr(0, name.find(':'))});
    }
    return fields;
}

const char *form_name(OpcodeForm form) {
    // There is no default case, so compilers that check switches over enums can warn when a new
    // form has no name here.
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
    // Reached only by a value outside the enumerators.
    return "none";
}

} // namespace veltra::tool
