// A command's body frame as a site's hub hands it to its gateways: unscrambled,
// with the key byte 0 and the checksum over that, so that nothing on MQTT
// gives the network key away; each gateway puts in its own key byte and
// scrambles with its own key, and all of them advertise the same bytes.
#pragma once

#include "hex.hpp"
#include "key.hpp"

#include <string>

namespace veltra::gateway {

// From an unscrambled frame the library made: the key byte zeroed and the
// checksum made again.
tool::Bytes keyless_frame(const tool::Bytes &plain);

// The problem with a keyless frame, empty when a gateway may send it: a
// 16- or 22-byte frame of a command (header type 5) whose checksum holds and
// whose key byte is 0. Discovery and configuration frames are refused.
std::string keyless_frame_problem(const tool::Bytes &frame);

// The frame to advertise: the key byte from key, the payload scrambled with
// it unless plain.
tool::Bytes keyed_frame(const tool::Bytes &frame, const tool::Key &key, bool plain);

} // namespace veltra::gateway
