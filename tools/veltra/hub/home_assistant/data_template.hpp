// The data bytes of a profile's command, written as hex with named values
// in braces: "02{value}" is 02 and then one byte of the value, "04{r}{g}{b}"
// three colour bytes, "{value:2}" two bytes most significant first and
// "{value:2le}" two bytes least significant first.
#pragma once

#include "hex.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::home_assistant {

enum class Slot { value, r, g, b, transition };
inline constexpr std::size_t kSlots = 5;
// The names in braces, in the order of Slot.
inline constexpr const char *kSlotNames[kSlots] = {"value", "r", "g", "b", "transition"};

// What fills the slots of one command.
using SlotValues = std::array<std::uint32_t, kSlots>;

inline constexpr std::size_t slot_index(Slot slot) {
    return static_cast<std::size_t>(slot);
}

class DataTemplate {
  public:
    // The template, or what is wrong with it; allowed lists the slots it may name.
    static tool::Parsed<DataTemplate> parse(std::string_view text,
                                            const std::vector<Slot> &allowed);

    // The bytes as hex, each slot's value cut to its width's largest.
    std::string expand(const SlotValues &values) const;
    // The largest value a slot takes (255 or 65535), 0 when it is not named.
    std::uint32_t widest(Slot slot) const;
    bool names(Slot slot) const { return widest(slot) != 0; }

  private:
    struct Piece {
        tool::Bytes literal; // when the piece is no slot
        bool is_slot = false;
        Slot slot = Slot::value;
        int width = 1;
        bool little_endian = false;
    };
    std::vector<Piece> pieces_;
};

} // namespace veltra::home_assistant
