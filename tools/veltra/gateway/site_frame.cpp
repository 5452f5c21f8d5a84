/*
 * Strips the network key from a command's frame, checks a frame in that form, and puts a gateway's
 * own key back for the air. All three rely on one layout: type in byte 0, key byte at 2, checksum
 * at 3, payload from 4. keyed_frame checks nothing itself, so keyless_frame_problem must have
 * returned an empty string first.
 */
#include "site_frame.hpp"

#include <veltra/veltra.h>

namespace veltra::gateway {

namespace {

constexpr std::size_t kHeader = 4;
constexpr std::uint8_t kTypeDiscovery = 0;
constexpr std::uint8_t kTypeConfig = 2;
constexpr std::uint8_t kTypeCommand = 5;

std::uint8_t header_type(const tool::Bytes &frame) {
    return static_cast<std::uint8_t>((frame[0] >> 4) & 0x07);
}

} // namespace

tool::Bytes keyless_frame(const tool::Bytes &plain) {
    tool::Bytes frame = plain;
    if (frame.size() <= kHeader) return frame;
    // Zeroed before the checksum is made, because keyless_frame_problem recomputes it with 0 here.
    frame[2] = 0;
    frame[3] = hx_ble_veltra_checksum(frame.data(), static_cast<int>(frame.size()));
    return frame;
}

std::string keyless_frame_problem(const tool::Bytes &frame) {
    // The length is settled first, so that the fixed indexes below exist.
    if (frame.size() != 16 && frame.size() != 22) {
        return "a frame has 16 or 22 bytes, not " + std::to_string(frame.size());
    }
    if (frame[3] != hx_ble_veltra_checksum(frame.data(), static_cast<int>(frame.size()))) {
        return "the frame's checksum does not match";
    }
    if (frame[2] != 0) return "the frame's key byte must be 0: the gateway puts in its own";
    const std::uint8_t type = header_type(frame);
    if (type == kTypeDiscovery || type == kTypeConfig) {
        return "discovery and configuration frames are not taken as frames: send the command "
               "itself to the gateway";
    }
    if (type != kTypeCommand)
        return "not a command's frame (header type " + std::to_string(type) + ")";
    return {};
}

tool::Bytes keyed_frame(const tool::Bytes &frame, const tool::Key &key, bool plain) {
    tool::Bytes payload(frame.begin() + kHeader, frame.end());
    tool::Bytes out(frame.size());
    // Byte 0 is taken apart: 0xD1 gives type 5, low bits 1 and top bit 1.
    package_ble_veltra_body(header_type(frame), static_cast<std::uint8_t>(frame[0] & 0x0F),
                            frame[1], key[3], static_cast<std::uint8_t>(frame[0] >> 7),
                            payload.data(), static_cast<int>(payload.size()), out.data(),
                            key.data(), plain ? 0 : 1);
    return out;
}

} // namespace veltra::gateway
