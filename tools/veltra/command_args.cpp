/*
 * Lines up values given by name with a command's parameter row and encodes the result scrambled.
 * The list args_of builds is what encode_scrambled expects.
 */
#include "command_args.hpp"

#include <veltra/veltra.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace veltra::tool {

std::string device_address_text(std::uint16_t addr) {
    // Six characters and the terminator fit, since 16 bits print as four digits: 308 gives 0x0134.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", addr);
    return text;
}

Args args_of(const Command &entry, const std::vector<Named> &named) {
    // Args points at entry, so the row must outlive it.
    Args args{&entry, {}};
    for (const Param &param : entry.params()) {
        Value fallback;
        fallback.number = param.fallback;
        args.values.push_back(std::move(fallback));
    }
    // A parameter named twice keeps the later value.
    for (const Named &n : named) {
        bool found = false;
        for (std::size_t i = 0; i < entry.params().size(); ++i) {
            if (entry.params()[i].name != n.param) continue;
            args.values[i] = n.value;
            found = true;
        }
        if (!found) {
            throw std::logic_error(std::string(entry.name) + " has no parameter " +
                                   std::string(n.param));
        }
    }
    return args;
}

Encoded encode_scrambled(const Args &args, const Key &key) {
    EncodeResult encoded = encode_under(key, true, *args.command, args, "");
    if (!encoded.value) throw std::runtime_error(encoded.error);
    return std::move(*encoded.value);
}

} // namespace veltra::tool
