// Building a command frame in a test and reading its fields.
#pragma once

#include "support/capture_stdout.hpp"
#include "support/hex.hpp"

#include <veltra/veltra.h>

#include <string>

namespace veltra::test {

struct Built {
    int result = 0;
    Bytes frame;     // the bytes written to out, result long (empty on failure)
    std::string log; // everything printed on standard output

    std::uint8_t type() const { return static_cast<std::uint8_t>((frame.at(0) >> 4) & 7); }
    std::uint8_t flag() const { return static_cast<std::uint8_t>(frame.at(0) >> 7); }
    std::uint8_t nibble() const { return static_cast<std::uint8_t>(frame.at(0) & 0xF); }
    std::uint8_t seq() const { return frame.at(1); }
    Bytes payload() const { return Bytes(frame.begin() + 4, frame.end()); }
};

// Runs call(out, out_len) on a 32-byte buffer and captures what it prints.
template <class Call> Built build(Call &&call, std::uint32_t out_len = 32) {
    Built b;
    std::uint8_t out[32] = {};
    b.log = capture_stdout([&] { b.result = call(out, out_len); });
    if (b.result > 0) b.frame.assign(out, out + b.result);
    return b;
}

// Spends one sequence number and returns the one the next command will carry.
inline std::uint8_t next_seq() {
    const Built b = build([](std::uint8_t *out, std::uint32_t n) {
        return veltra_device_modify_roomId(0, 0, out, n);
    });
    return static_cast<std::uint8_t>(b.seq() == 255 ? 1 : b.seq() + 1);
}

} // namespace veltra::test
