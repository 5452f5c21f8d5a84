#include "sent_record.hpp"

#include "capture_time.hpp"
#include "encode.hpp"

#include <veltra/veltra.h>

namespace veltra::tool {

JsonText &add_sent_members(JsonText &text, const SentRecord &record) {
    // A frame from a site's hub comes without its command's name.
    if (!record.command.empty()) text.string("command", record.command);
    text.string("time", time_text(record.start)).string("mode", kModes[record.pkt_mode]);
    if (record.hide_scrambled && record.scrambled && record.frame.size() >= 4) {
        // The header is scrambled with the shared header key, not the network key.
        std::uint8_t header[4];
        hx_ble_veltra_header_encrty(record.frame.data(), header, 4);
        text.number("seq", header[1]);
    } else {
        text.string("frame", to_hex(record.frame)).string("packet", to_hex(record.packet));
    }
    return text.number("duration_ms", static_cast<std::int64_t>(record.duration_ms))
        .boolean("scrambled", record.scrambled);
}

} // namespace veltra::tool
