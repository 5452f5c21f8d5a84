// Eight threads sending and decoding at once: every command gets a sequence
// number of its own, every report is the one its command asks for, and a log
// function sees every message whole. Built in every preset; the tsan preset
// is the one that finds the races.
#include "support/test_key.hpp"

#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
// 8 x 31 = 248 commands a round: fewer than the 255 numbers, so within a
// round every number must differ.
constexpr int kPerRound = 31;
constexpr int kRounds = 40;

using veltra::test::kTestKey;

std::atomic<int> g_messages{0};
std::atomic<int> g_torn{0};

// Counts messages and flags any that is not one whole framing line.
void check_message(void *, const char *message) {
    const std::string_view text = message;
    const bool whole = (text.rfind("package header: ", 0) == 0 && text.size() == 16 + 8) ||
                       (text.rfind("package payload: ", 0) == 0 && text.size() == 17 + 24);
    if (!whole) g_torn.fetch_add(1, std::memory_order_relaxed);
    g_messages.fetch_add(1, std::memory_order_relaxed);
}

struct Sent {
    std::uint8_t seq;
    bool report_ok;
};

// One command from thread t, wrapped as an Android radio frame and decoded.
Sent send_and_decode(int t, int i) {
    const auto addr = static_cast<std::uint16_t>(0x100 + t);
    const std::uint8_t data[1] = {static_cast<std::uint8_t>(i)};
    std::uint8_t frame[VELTRA_MAX_BODY_FRAME];
    if (veltra_device_control(addr, data, 1, frame, sizeof frame, 0) != 16) return {0, false};
    std::uint8_t adv[2 + VELTRA_MAX_ANDROID_PACKET] = {VELTRA_COMPANY_ID & 0xFF,
                                                       VELTRA_COMPANY_ID >> 8};
    if (veltra_android_drv_pkt(frame, 16, adv + 2, VELTRA_PKT_RADIO) != 24) return {0, false};
    char *report = veltra_upload_parse(adv, sizeof adv);
    char expected[96];
    std::snprintf(expected, sizeof expected, R"({"type":5,"subType":2,"addr":%d,"command":"%02x"})",
                  addr, data[0]);
    const bool ok = report != nullptr && std::string_view(report) == expected;
    veltra_free(report);
    // The sequence number is header byte 1, scrambled with the header key.
    return {static_cast<std::uint8_t>(frame[1] ^ white_key[1]), ok};
}

// Runs body(t) on kThreads threads released together.
template <class Body> void together(Body &&body) {
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            body(t);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
}

// The number k steps after from, wrapping from 255 to 1.
int steps_after(int from, int k) {
    return (from - 1 + k) % 255 + 1;
}

// The n numbers after from.
std::multiset<int> numbers_after(int from, int n) {
    std::multiset<int> run;
    for (int k = 1; k <= n; ++k)
        run.insert(steps_after(from, k));
    return run;
}

class Threads : public ::testing::Test {
  protected:
    void SetUp() override {
        veltra_variable_init(kTestKey.data(), 1);
        veltra_set_log_function(check_message, nullptr);
    }
    void TearDown() override { veltra_set_log_function(nullptr, nullptr); }
};

TEST_F(Threads, FirstCommandsRacingDrawTheStartOnce) {
    std::srand(99);
    const int start = std::rand() % 254 + 1;
    std::srand(99);
    std::array<Sent, kThreads> sent{};
    together([&](int t) { sent[static_cast<std::size_t>(t)] = send_and_decode(t, 0); });

    std::multiset<int> seqs;
    for (const Sent &s : sent) {
        EXPECT_TRUE(s.report_ok);
        seqs.insert(s.seq);
    }
    // A second draw would have broken the run that starts at the first.
    EXPECT_EQ(seqs, numbers_after(start - 1, kThreads));
}

TEST_F(Threads, SendersAndDecodersGetDistinctNumbersAndRightReports) {
    g_messages = 0;
    g_torn = 0;
    int wrong_reports = 0;
    constexpr int n = kThreads * kPerRound;
    // A command from this thread between rounds marks where each round starts.
    int probe = send_and_decode(0, 0).seq;
    for (int round = 0; round < kRounds; ++round) {
        std::array<std::array<Sent, kPerRound>, kThreads> sent{};
        together([&](int t) {
            for (int i = 0; i < kPerRound; ++i)
                sent[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] =
                    send_and_decode(t, round * kPerRound + i);
        });
        std::multiset<int> seqs;
        for (const auto &of_thread : sent) {
            for (const Sent &s : of_thread) {
                seqs.insert(s.seq);
                if (!s.report_ok) ++wrong_reports;
            }
        }
        // Each number once, straight after the probe, and none lost.
        ASSERT_EQ(seqs, numbers_after(probe, n)) << "round " << round;
        const int next = send_and_decode(0, 0).seq;
        ASSERT_EQ(next, steps_after(probe, n + 1)) << "round " << round;
        probe = next;
    }
    EXPECT_EQ(wrong_reports, 0);
    EXPECT_EQ(g_torn.load(), 0);
    EXPECT_EQ(g_messages.load(), 2 * (n * kRounds + kRounds + 1));
}

} // namespace
