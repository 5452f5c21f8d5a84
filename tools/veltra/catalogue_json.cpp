#include "catalogue_json.hpp"

#include "command_table.hpp"
#include "json_text.hpp"

#include <string>
#include <string_view>
#include <veltra/veltra.h>

namespace veltra::tool {

namespace {

using catalogue::Kind;
using catalogue::kNoRoom;
using catalogue::Role;

std::string quoted(std::string_view text) {
    return json_string(text);
}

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

std::string field(std::string_view name, const std::string &value) {
    return ", " + quoted(name) + ": " + value;
}

std::string param_json(const Param &p) {
    std::string json = "{\"name\": " + quoted(p.name) + field("option", quoted(option_name(p))) +
                       field("kind", quoted(catalogue::kind_name(p.kind)));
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
        json += field("room", "{" + room + "}");
        if (p.shares_room) json += field("shares_room_with", quoted("addrs"));
        break;
    }
    case Kind::Addrs:
        json += field("min", std::to_string(p.min)) + field("max", std::to_string(p.max)) +
                field("address_max", std::to_string(catalogue::kAddressMax));
        // Whether the library refuses more than max, or the tool alone stops there.
        json += field("count_checked", p.count_checked ? "true" : "false");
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
    if (!p.required && p.role == Role::Value) json += field("default", std::to_string(p.fallback));
    return json + "}";
}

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
        if (p.caller_facing()) entry += field("param", quoted(p.name));
        if (p.role == Role::Length) entry += field("param", quoted(counted));
        signature += (signature.empty() ? "\n        " : ",\n        ") + entry + "}";
        if (p.role == Role::Pointer) counted = p.name;
    }
    std::fprintf(out,
                 "    {\n      \"name\": %s,\n      \"function\": %s,\n      \"summary\": %s,\n"
                 "      \"frame_lengths\": %s,\n      \"payload_key\": %s,\n"
                 "      \"params\": [%s\n      ],\n      \"signature\": [%s\n      ]\n    }",
                 quoted(command.name).c_str(), quoted(function_of(command)).c_str(),
                 quoted(command.summary).c_str(), frame_lengths_of(command.frames),
                 quoted(catalogue::payload_key_name(command.payload_key)).c_str(), params.c_str(),
                 signature.c_str());
}

} // namespace

void write_catalogue_json(std::FILE *out) {
    std::fprintf(out, "{\n  \"library_version\": \"%s\",\n  \"commands\": [\n", veltra_version());
    bool first = true;
    for (const Command &command : command_table()) {
        if (!first) std::fputs(",\n", out);
        first = false;
        write_command(out, command);
    }
    std::fputs("\n  ]\n}\n", out);
}

} // namespace veltra::tool
