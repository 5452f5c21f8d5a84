/*
 * Looks up, in the catalogue's layout table, which commands send an opcode and which payload
 * fields then have constant places. Both functions pass over the table with one shared filter, so
 * fields come back only for an opcode that the name list gives to a single command.
 */
#include "opcode_fields.hpp"

namespace veltra::tool {

namespace {

using catalogue::kPayloadLayouts;
using catalogue::LayoutBytes;
using catalogue::PayloadLayout;

// Wrappers send another command's opcode and are named by it.
bool sends(const PayloadLayout &row, OpcodeForm form, std::uint8_t code) {
    return row.form == form && row.code == code && !row.wrapper();
}

} // namespace

std::string commands_with_opcode(OpcodeForm form, std::uint8_t code) {
    std::string names;
    for (const PayloadLayout &row : kPayloadLayouts) {
        if (!sends(row, form, code)) continue;
        if (!names.empty()) names += ", ";
        names += row.command;
    }
    return names;
}

std::vector<FixedField> fixed_fields(OpcodeForm form, std::uint8_t code) {
    const PayloadLayout *only = nullptr;
    for (const PayloadLayout &row : kPayloadLayouts) {
        if (!sends(row, form, code)) continue;
        // A second sender may give the same bytes another meaning, so no field can be named.
        if (only != nullptr) return {};
        only = &row;
    }
    if (only == nullptr) return {};
    // The opcode (and lead) bytes are named already.
    const int first = form == OpcodeForm::Extended ? 2 : 1;
    std::vector<FixedField> fields;
    for (const LayoutBytes &b : only->bytes()) {
        if (!b.offset.fixed() || !b.width.fixed() || b.offset.bytes < first || b.content.empty())
            continue;
        std::string name(b.content);
        std::erase(name, '`');
        // Without a colon find returns npos, and substr keeps the whole text.
        fields.push_back({static_cast<std::size_t>(b.offset.bytes),
                          static_cast<std::size_t>(b.width.bytes), name.substr(0, name.find(':'))});
    }
    return fields;
}

} // namespace veltra::tool
