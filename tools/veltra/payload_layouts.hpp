// What each command sends: its header type, its opcode and its payload byte
// by byte. One table, keyed by the tool's command name: `veltra explain`
// names payloads from it and the command reference (docs/commands.md) is
// generated from it together with the command catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veltra::tool {

enum class OpcodeForm {
    None,     // told apart by the header type alone
    Nibble,   // low nibble of payload byte 0 (first-generation payloads)
    Extended, // payload byte 1 behind a zero lead byte (second generation)
    Lead,     // payload byte 0 as a whole
};

// One run of payload bytes: offset and width as text, since both may
// depend on the caller's lengths ("2 + data_len").
struct LayoutBytes {
    const char *offset;
    const char *width;
    const char *content;
};

struct PayloadLayout {
    const char *command; // the tool's command name
    int header_type;
    OpcodeForm form;
    std::uint8_t code;
    std::vector<LayoutBytes> bytes; // empty: the layout of `like`
    const char *like = nullptr;     // a wrapper: the command it calls
    const char *note = nullptr;     // what the wrapper fixes, or a second form
};

const std::vector<PayloadLayout> &payload_layouts();
const PayloadLayout *find_layout(const std::string &command);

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

// "none", "nibble", "extended" or "lead".
const char *form_name(OpcodeForm form);

} // namespace veltra::tool
