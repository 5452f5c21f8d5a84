// Writes docs/commands.md from the command catalogue (`veltra list --format
// json`) and the payload layouts beside it: every command, its parameters,
// its frame and its payload byte by byte. Fails when the export names a
// command these layouts lack (an export of another build).
//
// Usage: veltra_commands_doc CATALOGUE.json OUTPUT.md
#include <payload_layouts.hpp>

#include <veltra/hxjson.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

namespace {

using veltra::catalogue::Extent;
using veltra::catalogue::LayoutBytes;
using veltra::catalogue::PayloadLayout;

// Lets unique_ptr release the parsed tree on every return from main. The pointers that member
// hands out are borrowed from that tree and must not be freed or kept beyond it.
struct Delete {
    void operator()(HXJSON *node) const { HXJSON_Delete(node); }
};

// A missing member and one without a string both give an empty string, so callers can append the
// result without testing it.
std::string text(const HXJSON *object, const char *name) {
    const HXJSON *item = HXJSON_GetObjectItem(object, name);
    return item != nullptr && item->valuestring != nullptr ? item->valuestring : "";
}
const HXJSON *member(const HXJSON *object, const char *name) {
    return HXJSON_GetObjectItem(object, name);
}
// An empty result means there is no number, which keeps an absent value apart from a real 0.
// Fractions are cut off, as the export's numbers are printed as integers.
std::string number(const HXJSON *object, const char *name) {
    const HXJSON *item = member(object, name);
    if (item == nullptr || item->type != HXJSON_Number) return "";
    return std::to_string(static_cast<long long>(item->valuedouble));
}

// The values a parameter takes: its C type, then the catalogue's one
// description of them, the same line `veltra encode COMMAND --help` shows.
std::string describe(const HXJSON *param) {
    const std::string c_type = text(param, "c_type");
    // The comma goes in only after a C type, so a parameter without one starts directly with its
    // description.
    return (c_type.empty() ? "" : c_type + ", ") + text(param, "description");
}

std::string payload_key(const std::string &key) {
    if (key == "network") return "the network key";
    if (key == "white_key") return "the header scrambling key";
    if (key == "dev_key_or_white_key") return "`dev_key`, or the header scrambling key without one";
    // A key name not listed above is printed as the export spells it.
    return key;
}

std::string hex_byte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// A table cell: a bar would end it.
std::string cell(const std::string &text) {
    // The backslash makes Markdown show the bar as text: a|b is written as a\|b and stays in one
    // column.
    std::string out;
    for (const char c : text) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

// "2", "`data_len`" or "1 + `data_len`".
std::string extent(const Extent &e) {
    // An extent of 2 bytes without a length name prints as 2. One with 1 byte and data_len prints
    // as the sum of both, and with 0 bytes the number and the plus sign are dropped.
    if (e.fixed()) return std::to_string(e.bytes);
    std::string text = e.bytes == 0 ? "" : std::to_string(e.bytes) + " + ";
    text.append("`").append(e.length).append("`");
    return text;
}

void write_layout(std::ostream &out, const PayloadLayout &layout) {
    // A wrapper refers to the layout of another command, so it gets one sentence and no table of
    // its own.
    if (layout.wrapper()) {
        out << "Payload: that of `" << layout.like << "`, with " << layout.note << ".\n\n";
        return;
    }
    if (!layout.note.empty())
        out << "Payload (" << layout.note << "):\n\n";
    else
        out << "Payload:\n\n";
    out << "| Offset | Width | Content |\n|---|---|---|\n";
    for (const LayoutBytes &b : layout.bytes()) {
        // A row with no content text stands for the opcode byte, whose value is taken from the
        // layout: code 0x2A would read "0x2A, the extended opcode".
        const std::string content = !b.content.empty()
                                        ? std::string(b.content)
                                        : hex_byte(layout.code) + ", the extended opcode";
        out << "| " << cell(extent(b.offset)) << " | " << cell(extent(b.width)) << " | "
            << cell(content) << " |\n";
    }
    out << "\nBytes not listed are 0.\n\n";
}

void write_command(std::ostream &out, const HXJSON *command, const PayloadLayout &layout) {
    out << "## " << text(command, "name") << "\n\n";
    out << "`" << text(command, "function") << "`: " << text(command, "summary") << ".\n\n";
    // The lengths are joined as the export lists them, so 16 and 22 become "16 or 22".
    std::string frames;
    const HXJSON *lengths = member(command, "frame_lengths");
    for (const HXJSON *n = lengths != nullptr ? lengths->child : nullptr; n != nullptr;
         n = n->next) {
        if (!frames.empty()) frames += " or ";
        frames += std::to_string(n->valueint);
    }
    out << "Frame: " << frames << " bytes; header type " << layout.header_type << " ("
        << veltra::catalogue::header_type_name(layout.header_type) << "); payload scrambled with "
        << payload_key(text(command, "payload_key")) << ".\n\n";

    // Commands whose export entry has no answers member get no such paragraph.
    if (const HXJSON *answers = member(command, "answers")) {
        std::string kinds;
        std::string last;
        const HXJSON *reports = member(answers, "reports");
        for (const HXJSON *r = reports != nullptr ? reports->child : nullptr; r != nullptr;
             r = r->next) {
            const std::string name = text(r, "name");
            const std::string code = number(r, "type") + "/" + number(r, "subType");
            // Neighbouring reports with the same name share one pair of brackets. The new code
            // goes in before the closing one, so "status (type/subType 1/2)" followed by 1/3
            // becomes "status (type/subType 1/2, 1/3)". Only the previous name is remembered, so
            // reports of one name must be adjacent in the export to be merged.
            if (name == last) {
                kinds.insert(kinds.size() - 1, ", " + code);
                continue;
            }
            kinds += (kinds.empty() ? "" : ", ") + name + " (type/subType " + code + ")";
            last = name;
        }
        out << "Answered by: " << kinds << " from the device asked; `veltra query ADDR --what "
            << text(answers, "what") << "` asks it and waits for the answer.\n\n";
    }

    std::string signature;
    const HXJSON *c_params = member(command, "signature");
    for (const HXJSON *p = c_params != nullptr ? c_params->child : nullptr; p != nullptr;
         p = p->next) {
        if (!signature.empty()) signature += ", ";
        const std::string c_type = text(p, "c_type");
        // A pointer type already ends in its star and takes no space before the name, giving
        // "uint8_t *out" but "uint16_t addr".
        signature +=
            c_type + (!c_type.empty() && c_type.back() == '*' ? "" : " ") + text(p, "c_name");
    }
    out << "C: `int " << text(command, "function") << "(" << signature << ")`\n\n";

    const HXJSON *params = member(command, "params");
    // Without parameters the table is left out altogether, heading included.
    if (HXJSON_GetArraySize(params) > 0) {
        out << "| Option | C parameter | Values | Required |\n|---|---|---|---|\n";
        for (const HXJSON *p = params->child; p != nullptr; p = p->next) {
            const HXJSON *required = member(p, "required");
            // Only a JSON true counts as required; an absent member or another type reads as
            // optional.
            const bool is_required = required != nullptr && required->type == HXJSON_True;
            // Kept as text so that a default of 0 is still shown: the test below asks whether it
            // is empty, not whether it is zero.
            std::string fallback = number(p, "default");
            out << "| `" << text(p, "option") << "` | `" << text(p, "name") << "` | " << describe(p)
                << " | "
                << (is_required        ? "yes"
                    : fallback.empty() ? "no"
                                       : "no, default " + fallback)
                << " |\n";
        }
        out << "\n";
    }
    write_layout(out, layout);
}

} // namespace

int main(int argc, char **argv) {
    // Wrong usage exits with 2, later failures with 1, so a build script can tell them apart.
    if (argc != 3) {
        std::fprintf(stderr, "usage: veltra_commands_doc CATALOGUE.json OUTPUT.md\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    // Reads the whole file at once; one that cannot be opened simply yields empty text.
    const std::string json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::unique_ptr<HXJSON, Delete> catalogue{HXJSON_Parse(json.c_str())};
    // A failed parse and a document without commands both end up as null here and share one
    // message.
    const HXJSON *commands = catalogue ? member(catalogue.get(), "commands") : nullptr;
    if (commands == nullptr) {
        std::fprintf(stderr, "veltra_commands_doc: %s holds no command catalogue\n", argv[1]);
        return 1;
    }

    // The page is collected in memory and the output file is opened only after every command has
    // its layout, so a failure in the loop leaves an existing page untouched.
    std::ostringstream out;
    out << "# Commands\n\n"
           "Generated from the command catalogue and the payload layout table by\n"
           "`veltra_commands_doc`; a test fails when this file differs from what they\n"
           "generate. Rebuild it with `cmake --build --preset release --target "
           "veltra_commands_doc_update`.\n\n"
           "Every command returns a body frame: the 4-byte header (flag bit, header type,\n"
           "address nibble; sequence number; key byte; checksum) and a payload of 12 or 18\n"
           "bytes. A device address travels as its low byte in the payload and bits 8-11\n"
           "in the header's address nibble. Multi-byte fields are little-endian unless\n"
           "the layout says otherwise. Payload offsets count from the first payload byte;\n"
           "a first-generation payload opens with its opcode byte (length nibble high,\n"
           "opcode low), a second-generation one with the lead byte 0x00 and an extended\n"
           "opcode. Options are those of `veltra encode COMMAND`; reports are described\n"
           "in `reports.md`.\n\n"
           "## What the protocol defines, and what the device maker does\n\n"
           "The protocol defines the frame and the fields that route a command: header\n"
           "type, address, sequence number, key byte, checksum, opcode, group number,\n"
           "device type, scene identifier, and the layouts below. It does not define what\n"
           "a device does with the bytes it is sent: the control bytes (`--data` of\n"
           "`device_control`, `group_control` and the other control commands, the delay,\n"
           "timer, query and radar parameter blocks) are the device maker's, and differ\n"
           "from one product to another. The library and the tool carry them unchanged;\n"
           "where this page shows a value such as `01` for \"on\", it is an example, not a\n"
           "rule. Find the bytes for a device in its maker's documentation, or by\n"
           "watching what its own app sends (`veltra scan`).\n\n";

    // Sections follow the order of the export, so reordering the catalogue reorders the page.
    for (const HXJSON *command = commands->child; command != nullptr; command = command->next) {
        const std::string name = text(command, "name");
        const PayloadLayout *layout = veltra::catalogue::layout_of(name);
        if (layout == nullptr) {
            std::fprintf(stderr, "veltra_commands_doc: no payload layout for %s\n", name.c_str());
            return 1;
        }
        write_command(out, command, *layout);
    }

    // Binary mode keeps each newline as a single byte on every platform, so the same catalogue
    // gives the same file.
    std::ofstream file(argv[2], std::ios::binary);
    std::string doc = out.str();
    // Both the introduction and each layout end with a blank line, so there is always a newline to
    // remove and one is left.
    doc.pop_back(); // one newline at the end
    file << doc;
    return file.good() ? 0 : 1;
}
