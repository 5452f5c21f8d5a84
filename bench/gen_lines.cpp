// Writes COUNT lines of hex manufacturer data to FILE for `veltra decode`: every
// layout in turn, from frames of many addresses and payloads, so that the
// lines differ the way a busy network's advertisements do.
#include "layouts.hpp"

#include <veltra/veltra.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using veltra::bench::Bytes;

namespace {

constexpr int kDistinct = 1000;

Bytes frame(std::uint16_t addr, const std::uint8_t *data, std::uint8_t long_payload) {
    std::uint8_t out[22];
    const int n = veltra_device_control(addr, data, 3, out, sizeof out, long_payload);
    return Bytes(out, out + n);
}

std::string hex_line(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string line;
    for (std::uint8_t b : bytes) {
        line += digits[b >> 4];
        line += digits[b & 0xF];
    }
    return line + '\n';
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s COUNT KEY_HEX8 FILE\n", argv[0]);
        return 2;
    }
    const long count = std::atol(argv[1]);
    const unsigned long key_word = std::strtoul(argv[2], nullptr, 16);
    const std::uint8_t key[4] = {
        static_cast<std::uint8_t>(key_word >> 24), static_cast<std::uint8_t>(key_word >> 16),
        static_cast<std::uint8_t>(key_word >> 8), static_cast<std::uint8_t>(key_word)};
    // The frames' own log lines are not part of the input.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;
    veltra_variable_init(key, 1);

    std::vector<std::string> lines;
    for (int i = 0; static_cast<int>(lines.size()) < kDistinct; ++i) {
        const std::uint8_t data[3] = {static_cast<std::uint8_t>(i),
                                      static_cast<std::uint8_t>(i >> 8), 0x5A};
        const auto addr = static_cast<std::uint16_t>(i * 37 % 4096);
        const veltra::bench::Layouts l = veltra::bench::layouts_of(
            frame(addr, data, 0), frame(addr, data, 1), static_cast<std::uint8_t>(i));
        for (const Bytes *input :
             {&l.v1, &l.radio_frame, &l.device_data, &l.whitened_device_data, &l.gateway})
            lines.push_back(hex_line(*input));
    }
    FILE *file = std::fopen(argv[3], "w");
    if (file == nullptr) return 1;
    for (long i = 0; i < count; ++i) {
        const std::string &line = lines[static_cast<std::size_t>(i % kDistinct)];
        std::fwrite(line.data(), 1, line.size(), file);
    }
    return std::fclose(file) == 0 ? 0 : 1;
}
