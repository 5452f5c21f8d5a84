#include "codec/state.hpp"

#include <veltra/veltra.h>

#include <cstdlib>
#include <cstring>

extern "C" {
VELTRA_API uint8_t global_keys[4] = {0, 0, 0, 0};
VELTRA_API uint8_t global_need_encrypt = 0;

VELTRA_API int veltra_variable_init(const uint8_t *keys, uint8_t need_encrypt) {
    std::memcpy(global_keys, keys, sizeof global_keys);
    global_need_encrypt = need_encrypt;
    return 0;
}
}

namespace veltra::codec {
namespace {
std::uint8_t header_seq = 0;
} // namespace

std::uint8_t next_header_seq() {
    if (header_seq == 0) {
        // Never seeded here: a host that wants another start seeds rand itself.
        header_seq = static_cast<std::uint8_t>(std::rand() % 254 + 1);
    } else if (header_seq == 255) {
        header_seq = 1;
    } else {
        ++header_seq;
    }
    return header_seq;
}

} // namespace veltra::codec
