/*
 * Writes the command catalogue as one JSON document: frame constants, opcodes with their fields,
 * and the commands with their parameters and C signatures. The text is put together by hand, so
 * the helpers agree on who writes the commas. write_catalogue_json calls the writers in document
 * order straight onto the stream, while smaller pieces are built as strings first. The tables
 * behind it also serve the tool itself, so names and descriptions come from one place.
 */
#include "catalogue_json.hpp"

#include "command_table.hpp"
#include "explain.hpp"
#include "json_text.hpp"
#include "opcode_fields.hpp"

#include <payload_layouts.hpp>
#include <query_answers.hpp>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <veltra/veltra.h>

namespace veltra::tool {

namespace {

using catalogue::Kind;
using catalogue::kNoRoom;
using catalogue::Role;

// The result includes the surrounding quotes, so callers add none of their own.
std::string quoted(std::string_view text) {
    return json_string(text);
}

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// one is added. The empty list below is for a value outside the enumeration.
const char *frame_lengths_of(catalogue::Frames frames) {
    switch (frames) {
    case catalogue::Frames::Short:
        return "[16]";
    case catalogue::Frames::Long:
        return "[22]";
    case catalogue::Frames::Either:
        return "[16, 22]";
    }
    return "[]";
}

// Starts with a comma, so it must follow a first member. The value goes in as it is: text has to
// pass through quoted first, while numbers, true and nested objects do not.
std::string field(std::string_view name, const std::string &value) {
    return ", " + quoted(name) + ": " + value;
}

std::string param_json(const Param &p) {
    std::string json = "{\"name\": " + quoted(p.name) + field("option", quoted(option_name(p))) +
                       field("kind", quoted(catalogue::kind_name(p.kind)));
    // Each kind has its own limits: a block has one fixed size, data has a minimum and the room
    // per payload length, an address list has counts, and the rest have a C type and a range from
    // 0.
    switch (p.kind) {
    case Kind::Block:
        json += field("size", std::to_string(p.max));
        break;
    case Kind::Data: {
        json += field("min", std::to_string(p.min));
        std::string room;
        if (p.room.short_payload != kNoRoom)
            room += "\"12\": " + std::to_string(p.room.short_payload);
        if (p.room.long_payload != kNoRoom) {
            room += (room.empty() ? "" : ", ") + std::string("\"18\": ") +
                    std::to_string(p.room.long_payload);
        }
        // The room is keyed by payload length, and a length the command cannot use is left out:
        // room for 4 and 10 bytes gives {"12": 4, "18": 10}, and no short form gives {"18": 10}.
        json += field("room", "{" + room + "}");
        // The data and the address list fill the same payload, so the room given above is not all
        // free for data once addresses are added.
        if (p.shares_room) json += field("shares_room_with", quoted("addrs"));
        break;
    }
    case Kind::Addrs:
        json += field("min", std::to_string(p.min)) + field("max", std::to_string(p.max)) +
                field("address_max", std::to_string(catalogue::kAddressMax));
        // Whether the library refuses more than max, or the tool alone stops there.
        json += field("count_checked", p.count_checked ? "true" : "false");
        // A window of 0 means the list has no such limit; both members are then absent rather than
        // written as 0 and false.
        if (p.window != 0) {
            json += field("window", std::to_string(p.window)) + field("low_byte_nonzero", "true");
        }
        break;
    default:
        json += field("c_type", quoted(catalogue::c_type_name(p.type))) + field("min", "0") +
                field("max", std::to_string(p.max));
        break;
    }
    json += field("required", p.required ? "true" : "false");
    // A default is given just for an optional plain value; an optional parameter in another role
    // has no number to show.
    if (!p.required && p.role == Role::Value) json += field("default", std::to_string(p.fallback));
    // The one description of the values, as the tool's help gives it.
    json += field("description", quoted(describe(p)));
    return json + "}";
}

std::string byte_list(const std::uint8_t *bytes, std::size_t n) {
    std::string list = "[";
    // to_string prints the byte as a number where a stream would print a character: bytes 1 and
    // 128 give "[1, 128]", and n = 0 gives "[]".
    for (std::size_t i = 0; i < n; ++i)
        list += (i == 0 ? "" : ", ") + std::to_string(bytes[i]);
    return list + "]";
}

// What the command sends its payload as: header type and opcode.
std::string opcode_json(const Command &command) {
    const catalogue::PayloadLayout *layout = catalogue::layout_of(command.name);
    // An empty string drops the members altogether, so a reader must treat header_type and opcode
    // as optional.
    if (layout == nullptr) return "";
    std::string json = ",\n      \"header_type\": " + std::to_string(layout->header_type) +
                       ",\n      \"opcode_form\": " + quoted(catalogue::form_name(layout->form)) +
                       ",\n      \"opcode\": " + std::to_string(layout->code);
    // A wrapper has no layout of its own to describe, so the entry names the command it is sent
    // as.
    if (layout->wrapper()) json += ",\n      \"sends_as\": " + quoted(layout->like);
    return json;
}

// What a receiver needs to take a frame apart: the constants of the frame
// and, for every opcode some command sends, its names and fixed fields, as
// `veltra explain` shows them.
void write_frame_and_opcodes(std::FILE *out) {
    constexpr std::size_t kFrame = protocol::kRadioFrameLen;
    // The buffer starts as zeros because whitening is an XOR: applied to zeros, it leaves the
    // whitening bytes themselves, which a receiver can then apply to a frame.
    std::array<std::uint8_t, kRadioOffset + kFrame> whitening{};
    std::array<int, 7> state{};
    hx_whitening_init(kChannel, state.data());
    // The sequence runs from the start of the buffer, so the bytes before kRadioOffset must be run
    // through too, although just the part from there on is written out.
    hx_whitening_encode(whitening.data(), static_cast<int>(whitening.size()), state.data());
    // The strings made in the argument list live until the call ends, so their c_str pointers are
    // good for the whole print.
    std::fprintf(
        out,
        "  \"frame\": {\"company_id\": %d, \"header_key\": %s, \"sync\": %s, "
        "\"radio_whitening\": %s, \"header_len\": %d, \"payload_lens\": [%d, %d], "
        "\"input_lens\": {\"body_frame\": %zu, \"radio_frame_or_marker\": %zu, "
        "\"gateway_status\": %zu}, \"radio_frame_len\": %zu, \"sync_checked\": %zu, "
        "\"device_data_marker\": %s},\n  \"opcodes\": [",
        VELTRA_COMPANY_ID, byte_list(white_key, 4).c_str(),
        byte_list(kSync.data(), kSync.size()).c_str(),
        byte_list(whitening.data() + kRadioOffset, kFrame).c_str(), protocol::kHeaderLen,
        protocol::kShortPayload, protocol::kLongPayload, protocol::kBodyInputLen,
        protocol::kRadioInputLen, protocol::kGatewayInputLen, kFrame, protocol::kSyncChecked,
        byte_list(protocol::kDeviceDataMarker.data(), protocol::kDeviceDataMarker.size()).c_str());
    std::set<std::pair<int, int>> seen;
    bool first = true;
    for (const catalogue::PayloadLayout &row : catalogue::kPayloadLayouts) {
        // Several commands can share an opcode, and the pair of form and code is listed once, at
        // its first row. The form counts too, since equal codes in two forms are different
        // opcodes. Rows without an opcode are skipped before the insert.
        if (row.form == OpcodeForm::None || !seen.insert({int(row.form), row.code}).second)
            continue;
        std::string fields;
        for (const FixedField &f : fixed_fields(row.form, row.code)) {
            fields += (fields.empty() ? "" : ", ") + std::string("{\"offset\": ") +
                      std::to_string(f.offset) + ", \"width\": " + std::to_string(f.width) +
                      ", \"name\": " + quoted(f.name) + "}";
        }
        // The entry names all commands that commands_with_opcode finds for this opcode, which is
        // why later rows with the same pair can be dropped.
        std::fprintf(out, "%s\n    {\"form\": %s, \"code\": %d, \"names\": %s, \"fields\": [%s]}",
                     first ? "" : ",", quoted(catalogue::form_name(row.form)).c_str(), row.code,
                     quoted(commands_with_opcode(row.form, row.code)).c_str(), fields.c_str());
        // Set after an entry is written, not per row: skipped rows at the start must not cause a
        // leading comma.
        first = false;
    }
    std::fputs("\n  ],\n", out);
}

// A query's answer kinds and the tool's word for it; nothing for other commands.
std::string answers_json(const Command &command) {
    const catalogue::QueryAnswers *answers = catalogue::answers_of(command.name);
    if (answers == nullptr) return {};
    std::string reports;
    for (const catalogue::ReportKind &kind : answers->kinds()) {
        reports += (reports.empty() ? "" : ", ") + std::string("{\"type\": ") +
                   std::to_string(kind.type) + ", \"subType\": " + std::to_string(kind.sub_type) +
                   ", \"name\": " + quoted(kind.name) + "}";
    }
    // The text begins with its own comma, so write_command can place it straight after the member
    // before it, or place nothing.
    return ",\n      \"answers\": {\"what\": " + quoted(answers->what) + ", \"reports\": [" +
           reports + "]}";
}

// Builds two views of one parameter list in a single pass: params has what a caller of the tool
// supplies, and signature has the arguments of the C function in order, including those the tool
// fills in itself.
void write_command(std::FILE *out, const Command &command) {
    std::string params;
    std::string signature;
    std::string_view counted;
    for (const Param &p : command.params()) {
        if (p.caller_facing())
            params += (params.empty() ? "\n        " : ",\n        ") + param_json(p);
        std::string entry = "{\"c_name\": " + quoted(p.name) +
                            field("c_type", quoted(catalogue::c_type_name(p.type))) +
                            field("role", quoted(catalogue::role_name(p.role)));
        // Links the C argument to the entry of the same name in params; arguments the caller does
        // not supply get no such link here.
        if (p.caller_facing()) entry += field("param", quoted(p.name));
        // A length argument points to the parameter it counts, taken from the last pointer seen.
        // This relies on the pointer coming before its length: for a pointer addrs and then its
        // count, the count gets "param": "addrs".
        if (p.role == Role::Length) entry += field("param", quoted(counted));
        signature += (signature.empty() ? "\n        " : ",\n        ") + entry + "}";
        if (p.role == Role::Pointer) counted = p.name;
    }
    // The opcode and answer texts follow payload_key with no separator in the format, because each
    // brings its own comma or is empty.
    std::fprintf(out,
                 "    {\n      \"name\": %s,\n      \"function\": %s,\n      \"summary\": %s,\n"
                 "      \"frame_lengths\": %s,\n      \"payload_key\": %s%s%s,\n"
                 "      \"params\": [%s\n      ],\n      \"signature\": [%s\n      ]\n    }",
                 quoted(command.name).c_str(), quoted(function_of(command)).c_str(),
                 quoted(command.summary).c_str(), frame_lengths_of(command.frames),
                 quoted(catalogue::payload_key_name(command.payload_key)).c_str(),
                 opcode_json(command).c_str(), answers_json(command).c_str(), params.c_str(),
                 signature.c_str());
}

} // namespace

void write_catalogue_json(std::FILE *out) {
    std::fprintf(out, "{\n  \"library_version\": \"%s\",\n", veltra_version());
    // This part ends with a comma after the opcode list, so the commands member has to be written
    // next for the document to stay valid JSON.
    write_frame_and_opcodes(out);
    std::fputs("  \"commands\": [\n", out);
    bool first = true;
    for (const Command &command : command_table()) {
        // The comma goes before each command but the first, as JSON allows none after the last.
        if (!first) std::fputs(",\n", out);
        first = false;
        write_command(out, command);
    }
    std::fputs("\n  ]\n}\n", out);
}

} // namespace veltra::tool
