// What the command envelope promises for every command function of the
// catalogue, each called with valid arguments through the catalogue's binder.
#include "support/command_args.hpp"
#include "support/frames.hpp"

#include <command_catalogue.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using veltra::test::build;
using veltra::test::Built;
using veltra::test::Bytes;
using veltra::test::to_hex;

namespace {

using veltra::catalogue::Arguments;
using veltra::catalogue::Command;
using veltra::catalogue::Frames;

// Valid values for the row, with the test's own out buffer.
class CallArgs final : public Arguments {
  public:
    // The buffer is passed in separately from the valid values so that a test can hand over null
    // or a short length while every other argument stays valid.
    CallArgs(std::uint8_t *out, std::uint32_t out_len) : out_(out), out_len_(out_len) {}
    std::uint32_t value(const Command &row, std::size_t i) override { return valid_.value(row, i); }
    Bytes bytes(const Command &row, std::size_t i) override { return valid_.bytes(row, i); }
    Addresses addresses(const Command &row, std::size_t i) override {
        return valid_.addresses(row, i);
    }
    Out out() override { return {out_, out_len_}; }
    const std::uint8_t *optional_block() const { return valid_.optional_block(); }

  private:
    // Each call through a Row creates a new source, so the comparison of plain and scrambled
    // frames relies on every source giving the same values.
    veltra::harness::ValidSource valid_;
    std::uint8_t *out_;
    std::uint32_t out_len_;
};

// One command ready to call: only the buffer and its length are left open. The length counts a
// 4-byte header plus a payload of 12 or 18 bytes, hence 16 or 22.
struct Row {
    std::string name;
    int length; // what the valid values give: 22 whenever the command can
    std::function<int(uint8_t *, uint32_t)> call;
    const Command *command;
};

// Built once from the catalogue and shared by the tests. The rows and their lambdas refer to the
// catalogue's own entries rather than copies.
const std::vector<Row> &commands() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> all;
        for (const Command &command : veltra::catalogue::kCommands) {
            all.push_back({veltra::harness::function_of(command),
                           command.frames == Frames::Short ? 16 : 22,
                           [&command](uint8_t *out, uint32_t out_len) {
                               CallArgs args(out, out_len);
                               return command.call(command, args);
                           },
                           &command});
        }
        return all;
    }();
    return rows;
}

// The key that scrambles a row's payload under the network key `key`.
const uint8_t *payload_key(const Row &row, const uint8_t *key) {
    // No command is called here, so no output buffer is needed. The loop asks for the block
    // arguments first, and only then is optional_block read to choose the key.
    CallArgs args(nullptr, 0);
    for (std::size_t i = 0; i < row.command->params().size(); ++i) {
        if (row.command->params()[i].kind == veltra::catalogue::Kind::Block)
            args.bytes(*row.command, i);
    }
    const uint8_t *chosen = veltra::harness::payload_key_of(*row.command, args.optional_block());
    // This compares addresses, not contents: global_keys marks a command that uses the network
    // key, for which the test's own key is returned.
    return chosen == global_keys ? key : chosen;
}

uint8_t seq_of_next_command() {
    return veltra::test::next_seq();
}

// Sequence numbers run from 1 to 255 and skip 0 on wrapping: 254 gives 255, and 255 gives 1.
uint8_t step(uint8_t seq) {
    return static_cast<uint8_t>(seq == 255 ? 1 : seq + 1);
}

// Each test starts with a known key and scrambling off, so the sequence byte of a built frame can
// be read directly.
class EveryCommand : public testing::Test {
  protected:
    void SetUp() override {
        const uint8_t key[4] = {0x10, 0x20, 0x30, 0x40};
        veltra_variable_init(key, 0);
    }
};

} // namespace

// The length of 64 is ample, so the null pointer alone must cause the error. A second command then
// shows that the failed call took no sequence number.
TEST_F(EveryCommand, NullOutGivesParamsErrorAndKeepsTheSequence) {
    for (const Row &row : commands()) {
        const uint8_t expected = seq_of_next_command();
        int result = 0;
        const std::string log =
            veltra::test::capture_stdout([&] { result = row.call(nullptr, 64); });
        EXPECT_EQ(result, -2001) << row.name;
        EXPECT_EQ(log, "input params is null!") << row.name;
        const Built after = build(
            [](uint8_t *out, uint32_t n) { return veltra_device_modify_roomId(0, 0, out, n); });
        EXPECT_EQ(after.seq(), expected) << row.name;
    }
}

// Passes 15 or 21 as the length. The real buffer has 32 bytes filled with 0xEE, so even a partial
// write would show. Unlike the null case, the next frame must be one number further on.
TEST_F(EveryCommand, OneByteShortGivesOutLenErrorAndSpendsANumber) {
    for (const Row &row : commands()) {
        const uint8_t expected = seq_of_next_command();
        uint8_t out[32];
        std::fill(std::begin(out), std::end(out), 0xEE);
        int result = 0;
        const std::string log = veltra::test::capture_stdout(
            [&] { result = row.call(out, static_cast<uint32_t>(row.length - 1)); });
        EXPECT_EQ(result, -2002) << row.name;
        // Only the end of the log is compared, so output printed before the error message is
        // accepted.
        EXPECT_TRUE(log.ends_with("output len is too short!")) << row.name << ": " << log;
        for (uint8_t b : out)
            ASSERT_EQ(b, 0xEE) << row.name;
        const Built after =
            build([](uint8_t *o, uint32_t n) { return veltra_device_modify_roomId(0, 0, o, n); });
        EXPECT_EQ(after.seq(), step(expected)) << row.name;
    }
}

// Builds each command twice, plain and then scrambled, and expects descrambling to give back the
// plain frame apart from the sequence number and the checksum that depends on it.
TEST_F(EveryCommand, ScrambledFrameDescramblesToThePlainOne) {
    std::mt19937 rng(99);
    for (const Row &row : commands()) {
        uint8_t key[4];
        for (auto &k : key)
            k = static_cast<uint8_t>(rng());
        veltra_variable_init(key, 0);
        std::srand(5); // the temporary group draws its random word per call
        const Built plain = build(row.call);
        // Initialising again does not restart the numbering, which is why the scrambled frame is
        // expected to carry the number after the plain one.
        veltra_variable_init(key, 1);
        std::srand(5);
        const Built scrambled = build(row.call);
        ASSERT_EQ(plain.result, row.length) << row.name;
        ASSERT_EQ(scrambled.result, row.length) << row.name;

        // Descrambling works in place, so it is done on a copy.
        Bytes frame = scrambled.frame;
        package_ble_decode_body(frame.data(), static_cast<uint32_t>(frame.size()),
                                payload_key(row, key));
        // The checksum is recomputed instead of compared with the plain frame's, because the
        // sequence byte is part of the sum and differs between the two.
        EXPECT_EQ(frame[3], hx_ble_veltra_checksum(frame.data(), static_cast<int>(frame.size())))
            << row.name;
        EXPECT_EQ(frame[0], plain.frame[0]) << row.name;
        EXPECT_EQ(frame[1], step(plain.seq())) << row.name;
        EXPECT_EQ(frame[2], plain.frame[2]) << row.name;
        EXPECT_EQ(to_hex(Bytes(frame.begin() + 4, frame.end())), to_hex(plain.payload()))
            << row.name;
        // The log lines show the frame before scrambling.
        EXPECT_NE(scrambled.log.find("package payload: "), std::string::npos) << row.name;
    }
}
