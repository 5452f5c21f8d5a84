// BLE data whitening, bit by bit, least significant bit of each byte first.
#include "codec/whitening_register.hpp"

#include <veltra/veltra.h>

extern "C" {

VELTRA_API void hx_whitening_init(int channel, int *state) {
    veltra::codec::whitening_init(channel, state);
}

VELTRA_API int hx_whitening_output(int *state) {
    return veltra::codec::whitening_step(state);
}

VELTRA_API void hx_whitening_encode(uint8_t *buf, int len, int *state) {
    for (int i = 0; i < len; ++i) {
        unsigned byte = buf[i];
        for (int bit = 0; bit < 8; ++bit)
            byte ^= static_cast<unsigned>(veltra::codec::whitening_step(state)) << bit;
        buf[i] = static_cast<uint8_t>(byte);
    }
}
}
