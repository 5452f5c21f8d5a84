// --dedup's memory: a fixed number of advertisements, the one printed
// longest ago forgotten first, whatever the window.
#include "dedup.hpp"

#include <gtest/gtest.h>

#include <string>

using veltra::tool::Dedup;

namespace {

constexpr std::uint64_t kDayMs = 86400000;
constexpr std::uint64_t kSecond = 1000000;

TEST(Dedup, HoldsAtMostItsCapacityAndForgetsTheOldestFirst) {
    Dedup dedup(kDayMs, 3);
    for (const char *key : {"a", "b", "c", "d"})
        dedup.printed(key, 10 * kSecond);
    EXPECT_EQ(dedup.held(), 3U);
    EXPECT_FALSE(dedup.repeats("a", 10 * kSecond));
    EXPECT_TRUE(dedup.repeats("b", 10 * kSecond));
    EXPECT_TRUE(dedup.repeats("d", 10 * kSecond));

    // Printed again, "b" becomes the newest: "c" goes next.
    dedup.printed("b", 11 * kSecond);
    dedup.printed("e", 11 * kSecond);
    EXPECT_TRUE(dedup.repeats("b", 11 * kSecond));
    EXPECT_FALSE(dedup.repeats("c", 11 * kSecond));
}

TEST(Dedup, ForgetsWhatTheWindowHasPassed) {
    Dedup dedup(1000);
    for (int i = 0; i < 1000; ++i)
        dedup.printed(std::to_string(i), static_cast<std::uint64_t>(i) * kSecond);
    EXPECT_LE(dedup.held(), 2U);
}

} // namespace
