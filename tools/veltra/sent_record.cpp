#include "sent_record.hpp"

#include "capture_time.hpp"
#include "encode.hpp"

namespace veltra::tool {

JsonText &add_sent_members(JsonText &text, const SentRecord &record) {
    // A frame from a site's hub comes without its command's name.
    if (!record.command.empty()) text.string("command", record.command);
    text.string("time", time_text(record.start)).string("mode", kModes[record.pkt_mode]);
    if (record.hide_scrambled && record.scrambled && record.frame.size() > 1) {
        text.number("seq", record.frame[1]);
    } else {
        text.string("frame", to_hex(record.frame)).string("packet", to_hex(record.packet));
    }
    return text.number("duration_ms", static_cast<std::int64_t>(record.duration_ms))
        .boolean("scrambled", record.scrambled);
}

} // namespace veltra::tool
