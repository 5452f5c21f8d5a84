// The HCI layer's intake: a byte stream from a controller, fed in pieces
// into the H:4 reader, every packet into the event parser. Promises checked:
// packets are the stream's own bytes in order, of the length their header
// gives; a report's data and a completion's return parameters lie inside
// their event; garbage is named, never skipped; the parser alone, on
// anything, reads nothing outside its input (ASan) and never loops.
#include "events.hpp"
#include "fuzz_input.hpp"

#include <cstring>

using veltra::harness::require;
namespace hci = veltra::hci;

namespace {

bool inside(const std::uint8_t *p, std::size_t n, const std::uint8_t *begin,
            const std::uint8_t *end) {
    return p >= begin && p <= end && n <= static_cast<std::size_t>(end - p);
}

void check_event(const std::uint8_t *event, std::size_t len) {
    const std::uint8_t *end = event + len;
    hci::Event parsed;
    std::size_t reports = 0;
    const std::string problem =
        hci::parse_event(event, len, parsed, [&](const hci::Report &report) {
            ++reports;
            require(inside(report.data, report.data_len, event, end),
                    "report data outside its event");
        });
    // Every report takes at least 10 bytes of the event.
    require(reports * 10 <= len, "more reports than the event can hold");
    if (parsed.kind == hci::Event::Kind::command_complete) {
        require(inside(parsed.ret, parsed.ret_len, event, end),
                "return parameters outside their event");
    }
    if (!problem.empty()) require(problem.size() < 200, "runaway error text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] == 0 ? size : data[0];
    const std::uint8_t *stream = data + 1;
    const std::size_t len = size - 1;

    // The parser on its own, without the framing's guarantees.
    check_event(stream, len);

    hci::H4Reader reader;
    std::size_t fed = 0;
    std::size_t taken = 0;
    while (fed < len) {
        const std::size_t n = std::min(piece, len - fed);
        reader.feed(stream + fed, n);
        fed += n;
        while (true) {
            const std::uint8_t *packet = nullptr;
            std::size_t packet_len = 0;
            std::string error;
            const hci::H4Reader::Next next = reader.next(packet, packet_len, error);
            if (next == hci::H4Reader::Next::more) break;
            if (next == hci::H4Reader::Next::garbage) {
                require(!error.empty(), "garbage without a word");
                const std::uint8_t type = stream[taken];
                require(type != hci::kH4Event && type != hci::kH4Acl && type != hci::kH4Sco &&
                            type != hci::kH4Iso,
                        "a packet type taken for garbage");
                return 0;
            }
            require(packet_len >= 1 && taken + packet_len <= fed, "packet longer than the stream");
            require(std::memcmp(packet, stream + taken, packet_len) == 0,
                    "packet bytes differ from the stream");
            taken += packet_len;
            if (packet[0] == hci::kH4Event) {
                require(packet_len >= 3 && packet_len == 3U + packet[2],
                        "event length differs from its header");
                check_event(packet + 1, packet_len - 1);
            }
        }
    }
    return 0;
}
