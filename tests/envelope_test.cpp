// The command envelope: the sequence counter across success and both errors,
// the capacity check, the key byte and the scrambling switch.
#include "support/frames.hpp"

#include <gtest/gtest.h>

using veltra::test::build;
using veltra::test::Built;
using veltra::test::Bytes;
using veltra::test::next_seq;

namespace {

// Sends one short command whose frame is 16 bytes. Each successful call spends one sequence
// number, so the tests also use it to read the counter.
Built room(uint32_t out_len = 32) {
    return build([](uint8_t *out, uint32_t n) { return veltra_device_modify_roomId(1, 2, out, n); },
                 out_len);
}

// Steps through the counter's cycle of 255 values, where 255 is followed by 1: two steps from 254
// give 1.
uint8_t after(uint8_t seq, int steps) {
    for (int i = 0; i < steps; ++i)
        seq = static_cast<uint8_t>(seq == 255 ? 1 : seq + 1);
    return seq;
}

} // namespace

TEST(Sequence, RunsOnByOneAndSkipsZero) {
    uint8_t previous = room().seq();
    // More than two full cycles of 255, so the step from 255 to 1 is met wherever the counter
    // started.
    for (int i = 0; i < 600; ++i) {
        const uint8_t seq = room().seq();
        EXPECT_EQ(seq, after(previous, 1)) << i;
        EXPECT_NE(seq, 0);
        previous = seq;
    }
}

TEST(Sequence, NullOutRejectsBeforeTheSequenceStep) {
    const uint8_t expected = next_seq();
    int result = 0;
    const std::string log = veltra::test::capture_stdout(
        [&] { result = veltra_device_modify_roomId(1, 2, nullptr, 16); });
    EXPECT_EQ(result, -2001);
    EXPECT_EQ(log, "input params is null!");
    EXPECT_EQ(room().seq(), expected);
}

TEST(Sequence, ShortOutputSpendsTheNumberAndLeavesOutUntouched) {
    const uint8_t last = room().seq();
    uint8_t out[32];
    std::fill(std::begin(out), std::end(out), 0xEE);
    int result = 0;
    const std::string log =
        veltra::test::capture_stdout([&] { result = veltra_device_modify_roomId(1, 2, out, 15); });
    EXPECT_EQ(result, -2002);
    // The framing has printed its lines before the capacity check.
    EXPECT_EQ(log.substr(0, 16), "package header: ");
    // The message has 24 characters and must be the last thing printed.
    EXPECT_EQ(log.substr(log.size() - 24), "output len is too short!");
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xEE);
    // One step for the refused call and one for this one: if last was 10, this frame carries 12.
    EXPECT_EQ(room().seq(), after(last, 2));
}

TEST(Capacity, ExactAndHugeCapacitiesSucceed) {
    EXPECT_EQ(room(16).result, 16);
    // The largest 32-bit capacity must count as huge, not as negative.
    EXPECT_EQ(room(static_cast<uint32_t>(-1)).result, 16);
    EXPECT_EQ(room(0).result, -2002);
}

TEST(Keys, KeyByteAndScramblingFollowTheLastInit) {
    const uint8_t first[4] = {1, 2, 3, 0x44};
    const uint8_t second[4] = {5, 6, 7, 0x88};
    veltra_variable_init(first, 0);
    const Built a = room();
    // The fourth key byte travels in the header as frame byte 2.
    EXPECT_EQ(a.frame[2], 0x44);
    EXPECT_EQ(a.frame[0], 0xD0);

    veltra_variable_init(second, 2); // any nonzero switch scrambles
    const Built b = room();
    Bytes frame = b.frame;
    // Decoding works in place, so it is given a copy, and the key must be the one from the last
    // init.
    package_ble_decode_body(frame.data(), 16, second);
    EXPECT_EQ(frame[0], 0xD0);
    // A new init changes the key but does not restart the counter.
    EXPECT_EQ(frame[1], after(a.seq(), 1));
    EXPECT_EQ(frame[2], 0x88);
    EXPECT_EQ(frame[3], hx_ble_veltra_checksum(frame.data(), 16));
    EXPECT_EQ(veltra::test::to_hex(Bytes(frame.begin() + 4, frame.end())),
              "210102000000000000000000");
    // Leaves scrambling off for tests that run later in the same process.
    veltra_variable_init(first, 0);
}
