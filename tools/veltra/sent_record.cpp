#include "sent_record.hpp"

#include "capture_time.hpp"
#include "encode.hpp"

namespace veltra::tool {

JsonText &add_sent_members(JsonText &text, const SentRecord &record) {
    return text.string("command", record.command)
        .string("time", time_text(record.start))
        .string("mode", kModes[record.pkt_mode])
        .string("frame", to_hex(record.frame))
        .string("packet", to_hex(record.packet))
        .number("duration_ms", static_cast<std::int64_t>(record.duration_ms))
        .boolean("scrambled", record.scrambled);
}

} // namespace veltra::tool
