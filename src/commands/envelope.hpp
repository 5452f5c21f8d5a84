// The command envelope: the one procedure every command function runs.
//
// A command states only what differs: its checks, header fields, payload
// length and how its payload is written. The order below is behaviour that
// callers observe (which message, whether the sequence number is spent):
// checks, the command's own random draw, sequence step, payload into a zeroed
// area, framing with its log lines, capacity check, copy.
#pragma once

#include "codec/body_frame.hpp"
#include "core/log_sink.hpp"
#include "core/state.hpp"

#include <veltra/veltra.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace veltra::commands {

using codec::kHeaderLen;
using codec::kLongPayload;
using codec::kShortPayload;
using codec::kTypeCommand;
using codec::Secret;

inline constexpr const char *kMsgNullParams = "input params is null!";
inline constexpr const char *kMsgOutLen = "output len is too short!";
inline constexpr const char *kMsgTooManyAddrs = "input addrs is too large!";
inline constexpr const char *kMsgBadDataLen = "input data len is invalid!";
inline constexpr const char *kMsgAddrsOutOfRange = "input addrs is out of range!";

// A payload is written into an area of the longer length and framed at its own.
inline constexpr int kPayloadArea = kLongPayload;
inline constexpr int kFrameBuffer = kHeaderLen + kLongPayload;

// One argument check, run in its turn: a check that reads caller memory
// runs only once the checks before it have passed.
struct Check {
    enum class Test { None, Present, Nonzero, AtMost, Fits, InBitmap };
    Test test = Test::None;
    const void *pointer = nullptr;
    std::int64_t value = 0;
    std::int64_t limit = 0;
    const char *message = nullptr;
};

constexpr Check present(const void *pointer) {
    return {.test = Check::Test::Present, .pointer = pointer, .message = kMsgNullParams};
}
constexpr Check nonzero(std::uint32_t count) {
    return {.test = Check::Test::Nonzero, .value = count, .message = kMsgNullParams};
}
constexpr Check at_most_addrs(std::uint32_t count, std::uint32_t max) {
    return {.test = Check::Test::AtMost, .value = count, .limit = max, .message = kMsgTooManyAddrs};
}
// Caller data must fit the room its layout leaves for it.
constexpr Check fits(int data_len, int room) {
    return {.test = Check::Test::Fits, .value = data_len, .limit = room, .message = kMsgBadDataLen};
}
// Every listed address must have a bit in a bitmap of `bits` offsets counted
// from the first address's low byte: offsets wrap, and low byte 0 has no bit.
constexpr Check in_bitmap(const std::uint16_t *addrs, std::uint32_t count, std::uint32_t bits) {
    return {.test = Check::Test::InBitmap,
            .pointer = addrs,
            .value = count,
            .limit = bits,
            .message = kMsgAddrsOutOfRange};
}

inline bool rejects(const Check &check) {
    switch (check.test) {
    case Check::Test::None:
        return false;
    case Check::Test::Present:
        return check.pointer == nullptr;
    case Check::Test::Nonzero:
        return check.value == 0;
    case Check::Test::AtMost:
        return check.value > check.limit;
    case Check::Test::Fits:
        return check.value < 0 || check.value > check.limit;
    case Check::Test::InBitmap: {
        const auto *addrs = static_cast<const std::uint16_t *>(check.pointer);
        const auto base = static_cast<std::uint8_t>(addrs[0]);
        for (std::int64_t i = 0; i < check.value; ++i) {
            const auto low = static_cast<std::uint8_t>(addrs[i]);
            if (low == 0 || static_cast<std::uint8_t>(low - base) >= check.limit) return true;
        }
        return false;
    }
    }
    return true;
}

// What a command states about its frame. Give checks as a std::array built
// in the call to run_command: the span only views it.
struct Envelope {
    std::uint8_t *out;
    std::uint32_t out_len;
    std::span<const Check> checks = {}; // after out, in this order
    std::uint8_t header_type = kTypeCommand;
    std::uint8_t flag = 1;
    std::uint16_t addr = 0; // bits 8-11 become the address nibble
    // When set, the first listed address gives the nibble instead, read once
    // the checks have passed.
    const std::uint16_t *addr_of_first = nullptr;
    int payload_len = kShortPayload;
    const std::uint8_t *keys = global_keys; // payload key; NULL means white_key
    Secret secret = {};                     // payload bytes the log line hides
};

constexpr int payload_len_for(std::uint8_t long_payload) {
    return long_payload != 0 ? kLongPayload : kShortPayload;
}

inline int reject(const char *message, int code) {
    core::log_message(message);
    return code;
}

struct NoDraw {
    void operator()() const {}
};

// Runs the envelope. build(area) writes the payload into a zeroed 18-byte
// area; draw() takes the command's own random values before the sequence step.
template <class Build, class Draw = NoDraw>
int run_command(const Envelope &cmd, Build &&build, Draw &&draw = {}) {
    if (cmd.out == nullptr) return reject(kMsgNullParams, VELTRA_ERR_PARAMS);
    for (const Check &check : cmd.checks) {
        if (rejects(check)) return reject(check.message, VELTRA_ERR_PARAMS);
    }
    draw();
    const std::uint8_t seq = core::next_header_seq();
    const std::uint16_t addr = cmd.addr_of_first != nullptr ? cmd.addr_of_first[0] : cmd.addr;
    const std::uint8_t key_byte = cmd.header_type == kTypeCommand ? global_keys[3] : 0xFF;

    std::uint8_t area[kPayloadArea] = {};
    build(area);

    std::uint8_t frame[kFrameBuffer];
    const codec::HeaderFields fields{cmd.header_type, static_cast<std::uint8_t>(addr >> 8), seq,
                                     key_byte, cmd.flag};
    const int len = codec::frame_body(fields, area, cmd.payload_len, frame, cmd.keys,
                                      global_need_encrypt, cmd.secret);
    if (static_cast<std::uint32_t>(len) > cmd.out_len) {
        return reject(kMsgOutLen, VELTRA_ERR_OUT_LEN);
    }
    std::memcpy(cmd.out, frame, static_cast<std::size_t>(len));
    return len;
}

// The low byte of a device address, the part a payload carries.
constexpr std::uint8_t lo(std::uint16_t addr) {
    return static_cast<std::uint8_t>(addr & 0xFF);
}

} // namespace veltra::commands
