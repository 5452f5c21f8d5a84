// What holds before anything has been set: these tests need a fresh library
// state, so they live alone in this suite (CTest runs each test in a process
// of its own).
#include "support/frames.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using veltra::test::build;

TEST(FreshLibrary, FirstSequenceNumberIsTheFirstRandDraw) {
    std::srand(4242);
    const int draw = std::rand();
    std::srand(4242);
    const auto b = build([](uint8_t *out, uint32_t n) { return veltra_discover_device(out, n); });
    ASSERT_EQ(b.result, 16);
    EXPECT_EQ(b.seq(), draw % 254 + 1);
    EXPECT_GE(b.seq(), 1);
    EXPECT_LE(b.seq(), 254);
}

TEST(FreshLibrary, BeforeInitFramesAreUnscrambledWithKeyByteZero) {
    const auto cmd = build(
        [](uint8_t *out, uint32_t n) { return veltra_device_modify_roomId(0x0512, 7, out, n); });
    ASSERT_EQ(cmd.result, 16);
    EXPECT_EQ(cmd.frame[0], 0xD5);
    EXPECT_EQ(cmd.frame[2], 0x00);
    EXPECT_EQ(veltra::test::to_hex(cmd.payload()), "211207000000000000000000");

    const auto disc =
        build([](uint8_t *out, uint32_t n) { return veltra_discover_device(out, n); });
    EXPECT_EQ(disc.frame[2], 0xFF);
    EXPECT_EQ(disc.payload(), veltra::test::Bytes(12, 0));
}
