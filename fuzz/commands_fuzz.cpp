// Any command function with any arguments: NULL pointers, negative and huge
// lengths, short capacities. Nothing may crash or touch a byte outside the
// buffers handed over; a refused call leaves out alone; every frame a command
// returns carries a right checksum once descrambled with the key that
// scrambled it, travels in a driver packet, and is accepted by the decoder.
#include "fuzz_input.hpp"
#include "support/command_args.hpp"

#include <veltra/veltra.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using namespace veltra::harness;

namespace {

// The frame arrives at the decoder the way a peer would send it: behind the
// company identifier, as a V1 input (16 bytes) or as device data (22 bytes).
void check_decodes(const std::uint8_t *frame, int len) {
    std::array<std::uint8_t, 26> input{0xF0, 0xFF, 0xA5, 0x5A};
    const std::size_t at = len == 16 ? 2 : 4;
    std::memcpy(input.data() + at, frame, static_cast<std::size_t>(len));
    char *report = veltra_upload_parse(input.data(), static_cast<int>(at) + len);
    require(take_report(report), "decoder refused a command frame");
}

void check_packets(const std::uint8_t *frame, int len, std::uint8_t pkt_mode) {
    std::uint8_t linux_out[32];
    std::uint8_t android_out[24];
    const auto body_len = static_cast<std::uint8_t>(len);
    const int n_linux = veltra_linux_drv_pkt(frame, body_len, linux_out, pkt_mode);
    const int n_android = veltra_android_drv_pkt(frame, body_len, android_out, pkt_mode);
    const bool radio = pkt_mode == VELTRA_PKT_RADIO;
    require(n_linux == (radio ? (len == 16 ? 32 : 0) : len + 10), "linux packet length");
    require(n_android == (radio ? (len == 16 ? 24 : 0) : len + 2), "android packet length");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < kCommandHeadLen) return 0;
    const Command &row =
        veltra::catalogue::kCommands[data[0] % veltra::catalogue::kCommands.size()];
    const std::string name = function_of(row);
    const bool scramble = (data[1] & kFlagScramble) != 0;
    veltra_variable_init(data + 2, scramble ? 1 : 0);

    InputSource args(data + kCommandHeadLen, size - kCommandHeadLen);
    const int result = row.call(row, args);
    const std::uint8_t *payload_key = payload_key_of(row, args.optional_block());
    const Arguments::Out out = args.last_out();
    const std::uint8_t pkt_mode = args.u8();

    if (result < 0) {
        require(result == VELTRA_ERR_PARAMS || result == VELTRA_ERR_OUT_LEN, "unknown error code",
                name.c_str());
        const std::uint8_t *begin = out.bytes;
        const std::uint8_t *end = begin + (begin != nullptr ? args.last_out_size() : 0);
        require(std::all_of(begin, end, [](std::uint8_t b) { return b == kUntouched; }),
                "a refused call wrote to out", name.c_str());
        return 0;
    }
    require(out.bytes != nullptr, "success without an out buffer", name.c_str());
    require(result == 16 || result == 22, "frame length", name.c_str());
    require(static_cast<std::uint32_t>(result) <= out.len, "frame longer than out_len",
            name.c_str());

    std::uint8_t frame[22];
    std::memcpy(frame, out.bytes, static_cast<std::size_t>(result));
    if (scramble) package_ble_decode_body(frame, static_cast<std::uint32_t>(result), payload_key);
    require(hx_ble_veltra_checksum(frame, result) == frame[3], "checksum", name.c_str());

    check_packets(out.bytes, result, pkt_mode);
    // A peer decodes with the network key; only type-5 frames are scrambled
    // with it.
    if (scramble && payload_key == global_keys) check_decodes(out.bytes, result);
    return 0;
}
