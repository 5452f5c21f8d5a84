// What the gateway publishes of a heard advertisement. Anyone who reads a
// gateway's topics must not learn the network key from them, and a frame
// scrambled with it would give it away (its zero padding, scrambled, is the
// key itself). So a frame that reads under the network key goes out as its
// keyless frame (unscrambled, key byte 0, checksum over that: the form the
// hub hands its gateways, see site_frame.hpp), which every gateway of a site
// derives alike from the same frame. Frames that carry a key whatever the
// network key (configuration frames, and a discovery request's device key)
// go out without it. What holds no key of ours (other companies' data,
// frames under another key, gateway status) goes out as heard.
#pragma once

#include "hex.hpp"
#include "key.hpp"
#include "manufacturer_data.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace veltra::gateway {

struct HeardBytes {
    enum class Form {
        data,     // bytes: the manufacturer data as heard
        frame,    // bytes: the keyless frame
        withheld, // no bytes: what, in "withheld"
    };
    Form form = Form::data;
    tool::Bytes bytes;
    std::string withheld; // "configuration" or "discovery request"
};

// What of manufacturer data (company identifier first) may be published,
// for a gateway that reads frames with key.
HeardBytes heard_bytes(const std::uint8_t *data, std::size_t len, const tool::Key &key);

// A report line as scan prints it, its "data" member replaced as
// heard_bytes says ("data", "frame" or "withheld"); a line without one is
// returned as it is.
std::string heard_line(const std::string &line, const tool::Key &key);

// The report of a keyless frame a gateway published: null unless it has 16
// or 22 bytes, key byte 0 and a checksum that holds.
tool::Report keyless_frame_report(const tool::Bytes &frame);

} // namespace veltra::gateway
