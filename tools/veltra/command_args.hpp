// A command's values given by parameter name, for the rooms that build their
// own commands (query, provisioning) rather than take them from options, and
// its frame and packets with the network key, scrambled.
#pragma once

#include "encode.hpp"
#include "key.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace veltra::tool {

struct Named {
    std::string_view param;
    Value value;
};

inline Value number_value(std::uint64_t number) {
    Value v;
    v.number = number;
    v.given = true;
    return v;
}
inline Value bytes_value(Bytes bytes) {
    Value v;
    v.bytes = std::move(bytes);
    v.given = true;
    return v;
}
inline Value addrs_value(std::vector<std::uint16_t> addrs) {
    Value v;
    v.addrs = std::move(addrs);
    v.given = true;
    return v;
}

// A device address as the tool names it in its messages: 0x0134.
std::string device_address_text(std::uint16_t addr);

// The command's values: those named, the row's fallback for the others.
// Throws std::logic_error for a name the row does not have.
Args args_of(const Command &entry, const std::vector<Named> &named);

// The command encoded with the network key and scrambling on, in the packet
// mode of its frame's length; throws std::runtime_error when the library
// refuses it (values checked by the caller never are).
Encoded encode_scrambled(const Args &args, const Key &key);

} // namespace veltra::tool
