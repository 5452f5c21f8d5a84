// A device's discovery request carries the device's own key, which a
// configuration frame is scrambled with: a secret like the network key.
// What the tool hands to others (the gateway's topics) goes without it.
#pragma once

#include <string>
#include <string_view>

namespace veltra::tool {

// The line as scan prints it, with the "key" member of a discovery
// request's report and the request's "data" (its bytes hold the key)
// removed; any other line unchanged.
std::string without_device_key(std::string_view line);

} // namespace veltra::tool
