// What a receiver can say of a payload from its opcode alone: the commands
// that send it and, where one command alone does, the fields at fixed
// places. Read from the catalogue's payload layouts; `veltra explain` and the
// catalogue export (and through it the dissector) name payloads with these.
#pragma once

#include <payload_layouts.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace veltra::tool {

using catalogue::OpcodeForm;

// The commands that send code in that form, joined by ", "; empty when none.
std::string commands_with_opcode(OpcodeForm form, std::uint8_t code);

// A payload field at a fixed place, named after its layout entry.
struct FixedField {
    std::size_t offset;
    std::size_t width;
    std::string name;
};

// The fixed fields behind the opcode (and lead) byte of the one command that
// sends code in that form; none when no command or several send it.
std::vector<FixedField> fixed_fields(OpcodeForm form, std::uint8_t code);

} // namespace veltra::tool
