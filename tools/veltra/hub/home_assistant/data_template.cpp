/*
 * Splits a template into an ordered list of pieces, literal bytes or named slots, which expand
 * later walks to build the hex for one set of values. parse stops at the first fault and returns a
 * message in place of a template, so the other methods can count on known slots and widths of 1 or
 * 2.
 */
#include "data_template.hpp"

#include <algorithm>

namespace veltra::home_assistant {

tool::Parsed<DataTemplate> DataTemplate::parse(std::string_view text,
                                               const std::vector<Slot> &allowed) {
    DataTemplate result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('{', at);
        // Without a further brace open is npos and substr takes the rest. Each stretch must be
        // whole bytes by itself, so "0{r}" is refused.
        const std::string_view hex = text.substr(at, open - at);
        if (!hex.empty()) {
            tool::Parsed<tool::Bytes> bytes = tool::parse_hex(hex);
            if (!bytes) return {{}, "data " + std::string(text) + ": " + bytes.error};
            Piece piece;
            piece.literal = std::move(*bytes.value);
            result.pieces_.push_back(std::move(piece));
        }
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('}', open);
        if (close == std::string_view::npos) {
            return {{}, "data " + std::string(text) + ": a { without its }"};
        }
        const std::string_view inside = text.substr(open + 1, close - open - 1);
        const std::string_view name = inside.substr(0, inside.find(':'));
        // "{value}" has no colon, so the name fills the braces and the width stays empty, which
        // means one byte. "{value:2le}" splits into value and 2le.
        const std::string_view width =
            name.size() < inside.size() ? inside.substr(name.size() + 1) : "";
        Piece piece;
        piece.is_slot = true;
        // The position found here becomes the Slot number, so kSlotNames and the enum must keep
        // the same order.
        const auto *known = std::find(std::begin(kSlotNames), std::end(kSlotNames), name);
        if (known == std::end(kSlotNames) ||
            std::find(allowed.begin(), allowed.end(),
                      static_cast<Slot>(known - std::begin(kSlotNames))) == allowed.end()) {
            std::string names;
            for (const Slot s : allowed)
                names +=
                    std::string(names.empty() ? "" : ", ") + "{" + kSlotNames[slot_index(s)] + "}";
            return {{},
                    "data " + std::string(text) + ": {" + std::string(name) + "} is no value here" +
                        (names.empty() ? "; this command takes fixed bytes only"
                                       : "; this command takes " + names)};
        }
        piece.slot = static_cast<Slot>(known - std::begin(kSlotNames));
        if (width == "2" || width == "2le") {
            piece.width = 2;
            piece.little_endian = width == "2le";
        } else if (!width.empty() && width != "1") {
            return {{},
                    "data " + std::string(text) + ": width " + std::string(width) +
                        "; a value takes 1, 2 or 2le bytes"};
        }
        result.pieces_.push_back(piece);
        at = close + 1;
    }
    return {std::move(result), {}};
}

std::string DataTemplate::expand(const SlotValues &values) const {
    tool::Bytes out;
    for (const Piece &p : pieces_) {
        if (!p.is_slot) {
            out.insert(out.end(), p.literal.begin(), p.literal.end());
            continue;
        }
        // A value too large is capped, not wrapped: 300 in one byte gives ff, where a plain cast
        // would give 2c. In two bytes it fits and gives 012c, or 2c01 with the low byte first.
        const std::uint32_t v =
            std::min<std::uint32_t>(values[slot_index(p.slot)], p.width == 2 ? 65535 : 255);
        if (p.width == 1) {
            out.push_back(static_cast<std::uint8_t>(v));
        } else if (p.little_endian) {
            out.insert(out.end(),
                       {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)});
        } else {
            out.insert(out.end(),
                       {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)});
        }
    }
    return tool::to_hex(out);
}

std::uint32_t DataTemplate::widest(Slot slot) const {
    // When a slot is named more than once, its widest use counts. names relies on 0 meaning that
    // the slot does not occur.
    std::uint32_t widest = 0;
    for (const Piece &p : pieces_) {
        if (p.is_slot && p.slot == slot) widest = std::max(widest, p.width == 2 ? 65535U : 255U);
    }
    return widest;
}

} // namespace veltra::home_assistant
