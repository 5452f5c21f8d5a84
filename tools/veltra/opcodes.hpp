// Which commands send which opcode: the one table that `veltra explain`
// names payloads with and that the command reference is checked against.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace veltra::tool {

enum class OpcodeForm {
    Nibble,   // low nibble of payload byte 0 (first-generation payloads)
    Extended, // payload byte 1 behind a zero lead byte
    Lead,     // payload byte 0 as a whole (the temporary-group payload)
};

struct OpcodeRow {
    const char *command; // the tool's command name
    OpcodeForm form;
    std::uint8_t code;
};

std::span<const OpcodeRow> opcode_table();

// The commands that send code in that form, joined by ", "; empty when none.
std::string commands_with_opcode(OpcodeForm form, std::uint8_t code);

} // namespace veltra::tool
