// BLE data whitening, bit by bit, as the Bluetooth Core specification defines it.
#include <veltra/veltra.h>

extern "C" {

VELTRA_API void hx_whitening_init(int channel, int *state) {
    state[0] = 1;
    for (int i = 1; i < 7; ++i)
        state[i] = (channel >> (6 - i)) & 1;
}

VELTRA_API int hx_whitening_output(int *state) {
    const int out = state[6];
    state[6] = state[5];
    state[5] = state[4];
    state[4] = state[3] ^ out;
    state[3] = state[2];
    state[2] = state[1];
    state[1] = state[0];
    state[0] = out;
    return out;
}

VELTRA_API void hx_whitening_encode(uint8_t *buf, int len, int *state) {
    for (int i = 0; i < len; ++i) {
        unsigned byte = buf[i];
        for (int bit = 0; bit < 8; ++bit)
            byte ^= static_cast<unsigned>(hx_whitening_output(state)) << bit;
        buf[i] = static_cast<uint8_t>(byte);
    }
}
}
