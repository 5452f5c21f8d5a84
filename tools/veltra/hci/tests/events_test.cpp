// The HCI layer's intake on captured and damaged blobs: what a controller or
// a transport can send, whole, cut and lying about its lengths.
#include "events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::hci {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hex digits, spaces between fields for reading.
Bytes hex(const std::string &text) {
    std::string digits;
    for (const char c : text) {
        if (c != ' ') digits.push_back(c);
    }
    Bytes bytes;
    // Two digits make a byte, so "0e04 01" gives 0e, 04, 01. A digit left over at the end is
    // dropped, and empty text gives no bytes, which the "nothing" row relies on.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// One event and what parse_event should make of it. The reports count holds for failing rows too,
// as reports ahead of the damage are still handed over; error need only be a part of the message.
struct EventRow {
    const char *name;
    std::string event; // after the H:4 type byte
    std::size_t reports;
    std::string error; // empty: none
};

// Runs each row through parse_event and compares the reports delivered and the error. In "report
// count past its bytes" the event claims three reports but holds one, so one arrives and the error
// names report 2.
TEST(HciEvents, EveryFieldIsReadThroughBoundsChecks) {
    // The second byte of an event is its parameter length, so a changed row needs it counted
    // again, unless the mismatch is the point: 0e0a claims 10 bytes where 4 follow.
    const EventRow rows[] = {
        {"command complete of reset", "0e04 01 030c 00", 0, ""},
        {"command complete without parameters", "0e03 01 0000", 0, ""},
        {"command complete too short for its opcode", "0e02 01 03", 0,
         "Command Complete event too short for its opcode"},
        {"command status", "0f04 01 01 3620", 0, ""},
        {"command status cut", "0f03 01 01 36", 0, "Command Status event shorter than its 4 bytes"},
        {"legacy report, btvirt", "3e0c 02 01 03 00 420000 01aa00 00 7f", 1, ""},
        {"two legacy reports", "3e18 02 02 03 00 010203040506 01 aa c5 03 01 010203040506 01 bb c6",
         2, ""},
        {"report count past its bytes", "3e0d 02 03 03 00 010203040506 01 aa c5", 1,
         "advertising report 2 runs past the event"},
        {"report data past its event", "3e0c 02 01 03 00 010203040506 05 aa c5", 0,
         "advertising report 1 runs past the event"},
        {"report without a count", "3e01 02", 0, "advertising report event without a report count"},
        {"extended report",
         "3e1b 0d 01 1000 00 010203040506 01 00 ff 7f c4 0000 00 000000000000 01 aa", 1, ""},
        {"extended report cut in its header", "3e0f 0d 01 1000 00 010203040506 01 00 ff 7f", 0,
         "advertising report 1 runs past the event"},
        {"meta event without a subevent", "3e00", 0, "LE Meta event without a subevent code"},
        {"other meta subevent", "3e03 01 00 00", 0, ""},
        {"parameters past the packet", "0e0a 01 030c 00", 0, "claims 10 parameter bytes but has 4"},
        {"one byte", "0e", 0, "HCI event shorter than its 2-byte header"},
        {"nothing", "", 0, "HCI event shorter than its 2-byte header"},
    };
    for (const EventRow &row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes event = hex(row.event);
        std::size_t reports = 0;
        Event parsed;
        const std::string error =
            parse_event(event.data(), event.size(), parsed, [&](const Report &report) {
                ++reports;
                // The data of a report must lie inside the event's own buffer, even in rows that
                // end in an error.
                EXPECT_GE(report.data, event.data());
                EXPECT_LE(report.data + report.data_len, event.data() + event.size());
            });
        EXPECT_EQ(reports, row.reports);
        // Compared exactly here, because searching for an empty string succeeds in any message and
        // would hide an unexpected error.
        if (row.error.empty()) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
        }
    }
}

// The 10 parameter bytes split into 1 for the packet count, 2 for the opcode (09 10 is 0x1009), 1
// for the status and 6 that remain as return parameters.
TEST(HciEvents, CommandCompleteHandsOverStatusAndReturnParameters) {
    const Bytes event = hex("0e0a 01 0910 00 420000 01aa00");
    Event parsed;
    // No report callback is needed for an event that carries no reports. ASSERT stops the test
    // here on an error, before ret is read.
    ASSERT_EQ(parse_event(event.data(), event.size(), parsed, nullptr), "");
    EXPECT_EQ(parsed.kind, Event::Kind::command_complete);
    EXPECT_EQ(parsed.opcode, opcode(0x04, 0x0009));
    EXPECT_EQ(parsed.status, 0);
    EXPECT_EQ(Bytes(parsed.ret, parsed.ret + parsed.ret_len), hex("420000 01aa00"));
}

TEST(HciEvents, StreamSplitsIntoPacketsWhateverThePieces) {
    // An event, an ACL packet, an event: fed a byte at a time and whole.
    const Bytes stream = hex("04 0e04 01 030c 00  02 0120 0200 abcd  04 0f04 00 01 3620");
    // The stream is 21 bytes, three packets of 7. Pieces of 1 cut it everywhere, pieces of 5 end
    // in the middle of packets, and the whole puts all three into one feed.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, stream.size()}) {
        SCOPED_TRACE(piece);
        H4Reader reader;
        std::vector<Bytes> packets;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
            const std::uint8_t *packet = nullptr;
            std::size_t len = 0;
            std::string error;
            // One feed may complete several packets, so next is called until it has no more.
            // Running out in mid-packet must leave error empty.
            while (reader.next(packet, len, error) == H4Reader::Next::packet)
                packets.emplace_back(packet, packet + len);
            EXPECT_EQ(error, "");
        }
        ASSERT_EQ(packets.size(), 3U);
        // The type byte stays at the front of the packet. ACL data has a two-byte length, 0200 for
        // 2, where events have one byte.
        EXPECT_EQ(packets[1], hex("02 0120 0200 abcd"));
    }
}

// A complete packet ahead of the bad byte must still come out first; only the next call reports
// the garbage, naming the byte 0x68.
TEST(HciEvents, ByteThatStartsNoPacketIsGarbage) {
    const Bytes stream = hex("04 0e04 01 030c 00 68656c6c6f");
    H4Reader reader;
    reader.feed(stream.data(), stream.size());
    const std::uint8_t *packet = nullptr;
    std::size_t len = 0;
    std::string error;
    EXPECT_EQ(reader.next(packet, len, error), H4Reader::Next::packet);
    EXPECT_EQ(reader.next(packet, len, error), H4Reader::Next::garbage);
    EXPECT_NE(error.find("sent 0x68 where an H:4 packet type"), std::string::npos) << error;
}

} // namespace
} // namespace veltra::hci
