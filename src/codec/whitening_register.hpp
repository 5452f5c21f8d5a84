// The BLE data whitening register (x^7 + x^4 + 1), positions 0 to 6, shared
// by the exported bit-serial functions and the compile-time mask.
#pragma once

namespace veltra::codec {

constexpr void whitening_init(int channel, int *state) {
    state[0] = 1;
    for (int i = 1; i < 7; ++i)
        state[i] = (channel >> (6 - i)) & 1;
}

// Returns the next whitening bit and advances the register one step.
constexpr int whitening_step(int *state) {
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

} // namespace veltra::codec
