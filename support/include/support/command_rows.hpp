// Table rows for command families: a frame as it must leave the library, a
// call that must be rejected, a payload builder's bytes and result.
#pragma once

#include "support/cases.hpp"
#include "support/frames.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace veltra::test {

using Call = int (*)(std::uint8_t *out, std::uint32_t out_len);

inline constexpr std::uint8_t kUntouched = 0xEE;

// A frame before scrambling: header byte 0 and the payload, whose length
// fixes the result (payload + 4).
struct FrameRow {
    const char *name;
    Call call;
    std::uint8_t header0;
    const char *payload;
};

// Checks the row with the switch off, then descrambled with it on (so the
// command scrambles with the network key), then the capacity boundary.
inline void expect_frame(const FrameRow &row) {
    const Bytes payload = hex(row.payload);
    const int len = static_cast<int>(payload.size()) + 4;

    veltra_variable_init(kTestKey.data(), 0);
    const Built plain = build(row.call);
    ASSERT_EQ(plain.result, len);
    EXPECT_EQ(plain.frame[0], row.header0);
    EXPECT_EQ(plain.frame[2], kTestKey[3]);
    EXPECT_EQ(plain.frame[3], hx_ble_veltra_checksum(plain.frame.data(), len));
    EXPECT_EQ(to_hex(plain.payload()), to_hex(payload));

    veltra_variable_init(kTestKey.data(), 1);
    Bytes scrambled = build(row.call).frame;
    veltra_variable_init(kTestKey.data(), 0);
    ASSERT_EQ(scrambled.size(), plain.frame.size());
    package_ble_decode_body(scrambled.data(), static_cast<std::uint32_t>(len), kTestKey.data());
    EXPECT_EQ(scrambled[0], row.header0);
    EXPECT_EQ(scrambled[1], plain.seq() == 255 ? 1 : plain.seq() + 1);
    EXPECT_EQ(scrambled[2], kTestKey[3]);
    EXPECT_EQ(scrambled[3], hx_ble_veltra_checksum(scrambled.data(), len));
    EXPECT_EQ(to_hex(scrambled.data() + 4, scrambled.size() - 4), to_hex(payload));

    const auto capacity = static_cast<std::uint32_t>(len);
    EXPECT_EQ(build(row.call, capacity).result, len);
    const Built short_out = build(row.call, capacity - 1);
    EXPECT_EQ(short_out.result, -2002);
    EXPECT_TRUE(short_out.log.ends_with("output len is too short!")) << short_out.log;
}

// A call that must fail before the sequence step: its result, its message
// alone on standard output, out untouched and the counter unmoved.
struct RejectRow {
    const char *name;
    Call call;
    const char *message;
};

inline void expect_rejected(const RejectRow &row) {
    const std::uint8_t expected = next_seq();
    std::uint8_t out[32];
    std::fill(std::begin(out), std::end(out), kUntouched);
    int result = 0;
    const std::string log = capture_stdout([&] { result = row.call(out, sizeof out); });
    EXPECT_EQ(result, -2001);
    EXPECT_EQ(log, row.message);
    EXPECT_TRUE(std::all_of(std::begin(out), std::end(out),
                            [](std::uint8_t b) { return b == kUntouched; }));
    EXPECT_EQ(next_seq(), expected == 255 ? 1 : expected + 1);
}

// A payload builder's result and the bytes it writes; nothing after them may
// change.
struct BuilderRow {
    const char *name;
    int (*call)(std::uint8_t *payload);
    int returns;
    const char *writes;
};

inline void expect_builder(const BuilderRow &row) {
    std::uint8_t payload[24];
    std::fill(std::begin(payload), std::end(payload), kUntouched);
    EXPECT_EQ(row.call(payload), row.returns);
    const Bytes writes = hex(row.writes);
    EXPECT_EQ(to_hex(payload, writes.size()), to_hex(writes));
    EXPECT_TRUE(std::all_of(payload + writes.size(), std::end(payload), [](std::uint8_t b) {
        return b == kUntouched;
    })) << to_hex(payload, sizeof payload);
}

// A failing row prints its name, not its bytes.
template <class Row>
requires requires(const Row &row) {
    row.name;
}
void PrintTo(const Row &row, std::ostream *os) {
    *os << row.name;
}

} // namespace veltra::test
