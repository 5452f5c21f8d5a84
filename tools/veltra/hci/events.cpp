/*
 * Turns raw controller bytes into packets and then into decoded events. Received bytes go in
 * through feed, and next hands back one whole H:4 packet at a time, or asks for more. parse_event
 * takes an event packet without its type byte, checks the declared length and fills an Event,
 * passing advertising reports to the handler as it walks them. Nothing is copied out of the
 * payload: packets, return parameters and report data point into the caller's or reader's buffer,
 * so they must be used before that buffer changes.
 */
#include "events.hpp"

#include <cstdio>
#include <cstring>

namespace veltra::hci {

namespace {

// Keeps the buffer from growing while a reader lags: compact once this much
// has been consumed.
constexpr std::size_t kCompactAt = 4096;

std::string hex_byte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Header length and where the payload length sits, per packet type.
struct Framing {
    std::size_t header;
    // Reads header bytes unchecked, so it may be called only once the whole header has arrived.
    // The pointer starts after the type byte.
    std::size_t (*payload)(const std::uint8_t *header);
};

std::optional<Framing> framing(std::uint8_t type) {
    switch (type) {
    case kH4Event:
        return Framing{2, [](const std::uint8_t *h) -> std::size_t { return h[1]; }};
    case kH4Acl:
        return Framing{4, [](const std::uint8_t *h) -> std::size_t {
                           return static_cast<std::size_t>(h[2] | h[3] << 8);
                       }};
    case kH4Sco:
        return Framing{3, [](const std::uint8_t *h) -> std::size_t { return h[2]; }};
    case kH4Iso:
        return Framing{4, [](const std::uint8_t *h) -> std::size_t {
                           // The length is the low 14 bits; the mask drops the two above it. Bytes
                           // 0x34 0x52 form 0x5234, which gives 0x1234.
                           return static_cast<std::size_t>((h[2] | h[3] << 8) & 0x3FFF);
                       }};
    // A command packet (0x01) also lands here, so next reports it as garbage when it is received.
    default:
        return std::nullopt;
    }
}

std::optional<Report> legacy_report(Pull &pull) {
    Report report;
    const auto event_type = pull.u8();
    const auto addr_type = pull.u8();
    const std::uint8_t *addr = pull.take(6);
    const auto data_len = pull.u8();
    if (!event_type || !addr_type || addr == nullptr || !data_len) return std::nullopt;
    // The RSSI follows the variable-length data, so the data must be taken first. A length of 0
    // still yields a non-null pointer and is accepted.
    report.data = pull.take(*data_len);
    const auto rssi = pull.u8();
    if (report.data == nullptr || !rssi) return std::nullopt;
    report.event_type = *event_type;
    report.addr_type = *addr_type;
    std::memcpy(report.addr.data(), addr, 6);
    report.data_len = *data_len;
    report.rssi = static_cast<std::int8_t>(*rssi);
    return report;
}

// Event type (2), address type, address (6), primary and secondary PHY,
// SID, TX power, RSSI, periodic interval (2), direct address type and
// address (7), data length, data.
std::optional<Report> extended_report(Pull &pull) {
    Report report;
    report.extended = true;
    const auto event_type = pull.le16();
    // The 21 fixed bytes are taken at once: address type at 0, address at 1 to 6, RSSI at 11. The
    // fields between and after them are skipped.
    const std::uint8_t *head = pull.take(21);
    const auto data_len = pull.u8();
    if (!event_type || head == nullptr || !data_len) return std::nullopt;
    report.data = pull.take(*data_len);
    if (report.data == nullptr) return std::nullopt;
    report.event_type = *event_type;
    report.addr_type = head[0];
    std::memcpy(report.addr.data(), head + 1, 6);
    report.rssi = static_cast<std::int8_t>(head[11]);
    report.data_len = *data_len;
    return report;
}

std::string reports(Pull &pull, bool extended, const ReportHandler &on_report) {
    const auto count = pull.u8();
    if (!count) return "advertising report event without a report count";
    // Reports are delivered as they are parsed. With a count of 3 and a truncated second report,
    // the handler has already seen the first when the error names report 2.
    for (unsigned i = 0; i < *count; ++i) {
        const std::optional<Report> report = extended ? extended_report(pull) : legacy_report(pull);
        if (!report) {
            return "advertising report " + std::to_string(i + 1) + " runs past the event";
        }
        if (on_report) on_report(*report);
    }
    return {};
}

} // namespace

void H4Reader::feed(const std::uint8_t *data, std::size_t len) {
    if (start_ >= kCompactAt) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    // Inserting may reallocate, and the erase above shifts bytes, so either can invalidate a
    // packet pointer handed out earlier.
    buffer_.insert(buffer_.end(), data, data + len);
}

H4Reader::Next H4Reader::next(const std::uint8_t *&packet, std::size_t &len, std::string &error) {
    const std::size_t have = buffer_.size() - start_;
    if (have == 0) return Next::more;
    const std::uint8_t *at = buffer_.data() + start_;
    const std::optional<Framing> frame = framing(at[0]);
    if (!frame) {
        error = "the transport sent " + hex_byte(at[0]) +
                " where an H:4 packet type (0x04 for an event) belongs; is it an HCI "
                "controller speaking H:4 at the right speed?";
        // start_ stays put, so every later call meets the same byte and returns garbage again.
        return Next::garbage;
    }
    if (have < 1 + frame->header) return Next::more;
    // For an event starting 04 0E 04 this is 1 + 2 + 4 = 7 bytes.
    const std::size_t total = 1 + frame->header + frame->payload(at + 1);
    if (have < total) return Next::more;
    packet = at;
    len = total;
    // Only the offset moves; the bytes stay in the buffer, which keeps the returned packet
    // readable until the next feed.
    start_ += total;
    return Next::packet;
}

std::string parse_event(const std::uint8_t *data, std::size_t len, Event &event,
                        const ReportHandler &on_report) {
    event = Event{};
    Pull pull(data, len);
    const auto code = pull.u8();
    const auto param_len = pull.u8();
    if (!code || !param_len) return "HCI event shorter than its 2-byte header";
    const std::uint8_t *params = pull.take(*param_len);
    if (params == nullptr) {
        // A failed take consumes nothing, so left() is still the number of bytes present after the
        // header.
        return "HCI event " + hex_byte(*code) + " claims " + std::to_string(*param_len) +
               " parameter bytes but has " + std::to_string(pull.left());
    }
    event.code = *code;
    // Field parsing is confined to the declared parameters; bytes beyond them in the input are
    // ignored.
    Pull p(params, *param_len);
    switch (*code) {
    case kCommandComplete: {
        const auto ncmd = p.u8();
        const auto op = p.le16();
        if (!ncmd || !op) return "Command Complete event too short for its opcode";
        event.kind = Event::Kind::command_complete;
        event.opcode = *op;
        // A completion without return parameters (the no-op) carries no status.
        if (const auto status = p.u8()) event.status = *status;
        // Read after the status has been taken, so both values exclude it. Without a status,
        // ret_len is 0 and event.status keeps its default 0.
        event.ret = p.rest();
        event.ret_len = p.left();
        return {};
    }
    case kCommandStatus: {
        const auto status = p.u8();
        const auto ncmd = p.u8();
        const auto op = p.le16();
        if (!status || !ncmd || !op) return "Command Status event shorter than its 4 bytes";
        event.kind = Event::Kind::command_status;
        event.status = *status;
        event.opcode = *op;
        return {};
    }
    case kLeMeta: {
        const auto subevent = p.u8();
        if (!subevent) return "LE Meta event without a subevent code";
        if (*subevent != kLeAdvertisingReport && *subevent != kLeExtendedAdvertisingReport) {
            // Other subevents are not an error: kind stays other and code is set, as for unhandled
            // event codes below.
            return {};
        }
        event.kind = Event::Kind::reports;
        return reports(p, *subevent == kLeExtendedAdvertisingReport, on_report);
    }
    default:
        return {};
    }
}

} // namespace veltra::hci
