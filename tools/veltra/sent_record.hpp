// The record of a command put on the air, as `send -` prints it and the
// gateway publishes it on veltra/<id>/sent: one JSON object, one form.
#pragma once

#include "hex.hpp"
#include "json_text.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace veltra::tool {

struct SentRecord {
    std::string_view command;                    // the command's name
    std::chrono::system_clock::time_point start; // when advertising began
    std::uint8_t pkt_mode = 0;                   // index into kModes
    const Bytes &frame;                          // the body frame
    const Bytes &packet;                         // the Linux packet, length byte first
    std::uint64_t duration_ms = 0;               // how long it was advertised
    bool scrambled = true;                       // the frame's payload scrambled with the key
    // Where others read it (MQTT), a scrambled frame's bytes would give the
    // key away (its zero padding is the key): its sequence number instead.
    bool hide_scrambled = false;
};

// Adds the record's members to text: command (when named), time, mode,
// frame and packet (or seq, for a scrambled frame hidden), duration_ms,
// scrambled.
JsonText &add_sent_members(JsonText &text, const SentRecord &record);

} // namespace veltra::tool
