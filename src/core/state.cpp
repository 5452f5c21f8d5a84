#include "core/state.hpp"

#include <veltra/veltra.h>

#include <atomic>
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

namespace veltra::core {
namespace {

// 0 until the first command; the last number handed out after that.
std::atomic<std::uint8_t> header_seq{0};

// Drawn once, by whichever command comes first; commands that race it wait
// for the draw and then step on from it. Never seeded here: a host that
// wants another start seeds rand itself.
std::uint8_t first_seq() {
    static const auto first = static_cast<std::uint8_t>(std::rand() % 254 + 1);
    return first;
}

} // namespace

std::uint8_t next_header_seq() {
    std::uint8_t last = header_seq.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint8_t next = last == 0     ? first_seq()
                                  : last == 255 ? std::uint8_t{1}
                                                : static_cast<std::uint8_t>(last + 1);
        if (header_seq.compare_exchange_weak(last, next, std::memory_order_relaxed)) return next;
    }
}

} // namespace veltra::core
