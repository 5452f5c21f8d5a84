// Group membership and status frames: the 104-bit address bitmap, the limits
// on the address list and the temporary group's random word.
#include "support/command_rows.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using veltra::test::build;
using veltra::test::BuilderRow;
using veltra::test::Built;
using veltra::test::Bytes;
using veltra::test::hex;
using veltra::test::to_hex;

namespace {

using veltra::test::kTestKey;
constexpr uint8_t kGroup = 7;
constexpr uint8_t kQueryCode = 0x5A;
// Seeding std::rand with a known value lets a test work out beforehand which word a command will
// draw.
constexpr unsigned kSeed = 20240611;

// Set by every test that uses the library before the fresh-process test runs.
bool g_library_used = false;

class GroupCommands : public testing::Test {
  protected:
    // The library keeps the key and the scrambling switch between calls, so every test starts by
    // setting both. With scrambling off, payloads can be compared directly.
    void SetUp() override {
        g_library_used = true;
        veltra_variable_init(kTestKey.data(), 0);
    }
};

// Reads the counter by sending a short command, which spends the number it returns. After a
// rejected call it must give the number that was expected before that call.
uint8_t probe_seq() {
    return build([](uint8_t *out, uint32_t n) { return veltra_device_modify_roomId(0, 0, out, n); })
        .seq();
}

uint8_t step(uint8_t seq) {
    return static_cast<uint8_t>(seq == 255 ? 1 : seq + 1);
}

// Header byte 0 (flag 1, type 5, nibble), key byte, checksum and the two log lines.
void expect_group_frame(const Built &b, uint8_t nibble, const Bytes &payload) {
    // Stops here on a wrong size, because the lines below index into the frame.
    ASSERT_EQ(b.result, 22);
    // The flag is bit 7 (0x80) and type 5 sits above the nibble (0x50), which together make 0xD0.
    // With nibble 0xA the byte is 0xDA.
    EXPECT_EQ(b.frame[0], 0xD0 | nibble);
    EXPECT_EQ(b.frame[2], kTestKey[3]);
    EXPECT_EQ(b.frame[3], hx_ble_veltra_checksum(b.frame.data(), 22));
    EXPECT_EQ(to_hex(b.payload()), to_hex(payload));
    EXPECT_EQ(b.log, "package header: " + to_hex(b.frame.data(), 4) +
                         " \npackage payload: " + to_hex(payload) + " \n");
}

// Draws the word and then seeds again, so the next std::rand call gives the same value. Nothing
// else may draw between this call and the command under test.
uint16_t first_draw_after_seed() {
    std::srand(kSeed);
    const auto word = static_cast<uint16_t>(std::rand() & 0xFFFF);
    std::srand(kSeed);
    return word;
}

Built temp_group(std::vector<uint16_t> addrs) {
    return build([&](uint8_t *out, uint32_t n) {
        return veltra_add_device_to_temp_group_v2(addrs.data(), static_cast<uint32_t>(addrs.size()),
                                                  out, n);
    });
}

uint16_t random_word_of(const Built &b) {
    // The header takes 4 bytes, so these are payload bytes 3 and 4, low byte first. The at calls
    // throw on a frame that is too short instead of reading past it.
    return static_cast<uint16_t>(b.frame.at(7) | b.frame.at(8) << 8);
}

template <class... A> std::vector<uint16_t> list_of(A... addrs) {
    // The casts are needed because braces reject an int argument as a narrowing conversion.
    return {static_cast<uint16_t>(addrs)...};
}

// Consecutive addresses give consecutive offsets: 104 of them starting at 0x0001 have offsets 0 to
// 103 and fill the whole bitmap.
std::vector<uint16_t> run_of(uint16_t first, unsigned count) {
    std::vector<uint16_t> addrs;
    for (unsigned i = 0; i < count; ++i)
        addrs.push_back(static_cast<uint16_t>(first + i));
    return addrs;
}

// 300 addresses: base 0x10, 298 beyond the bitmap (offsets 104 to 153), and 0x11 last.
std::vector<uint16_t> three_hundred() {
    std::vector<uint16_t> addrs = {0x0110};
    // 0x78 - 0x10 is 104, the first offset without a bit, and i % 50 repeats the range up to 153.
    for (unsigned i = 0; i < 298; ++i)
        addrs.push_back(static_cast<uint16_t>(0x0178 + i % 50));
    // This address has offset 1. Its bit appears in the payload only if the list is read to the
    // very end.
    addrs.push_back(0x0111);
    return addrs;
}

enum class Kind { Status, Fixed, Temp, Remove };
// Null keeps the count and ZeroCount keeps the pointer, so each row gives the command one unusable
// argument at a time.
enum class List { Given, Null, ZeroCount };

// One row of the table: the command, its addresses and either the frame or the failure expected
// from it. A negative result marks a failure and changes how payload is read.
struct BitmapCase {
    const char *name;
    Kind kind;
    std::vector<uint16_t> addrs;
    int result;
    uint8_t nibble;
    // 18 bytes; the temporary group's random word is written as 0000. On a
    // failure, the message instead.
    const char *payload;
    // The default lets rows that pass their list normally leave this out.
    List list = List::Given;
};

// Turns a row into a library call, so one test body can serve all four commands. The group and the
// query code are fixed and appear as payload byte 2: 07 or 5a.
int send(const BitmapCase &c, uint8_t *out, uint32_t n) {
    const uint16_t *addrs = c.list == List::Null ? nullptr : c.addrs.data();
    const auto count = c.list == List::ZeroCount ? 0u : static_cast<uint32_t>(c.addrs.size());
    switch (c.kind) {
    case Kind::Status:
        return veltra_query_all_device_status_v2(addrs, count, kQueryCode, out, n);
    case Kind::Fixed:
        return veltra_add_device_to_group_v2(kGroup, addrs, count, out, n);
    case Kind::Temp:
        return veltra_add_device_to_temp_group_v2(addrs, count, out, n);
    case Kind::Remove:
        // Removal takes a single address, so the list setting and the count play no part here. A
        // row must hold at least one address, or at throws.
        return veltra_remove_group_v2(kGroup, c.addrs.at(0), out, n);
    }
    return 0;
}

// GroupCommands already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class BitmapRules : public GroupCommands, public testing::WithParamInterface<BitmapCase> {};

} // namespace

// Runs first in its process (CTest gives each test its own), so that the
// sequence counter still needs its random start.
TEST(TempGroupRandOrder, FirstCommandDrawsTheWordBeforeTheSequenceStart) {
    // This is a plain TEST because the SetUp of GroupCommands would set the flag and the test
    // would then always skip itself.
    if (g_library_used) GTEST_SKIP() << "needs a process in which no command has run";
    veltra_variable_init(kTestKey.data(), 0);
    std::srand(kSeed);
    // The first two draws are noted and the generator is wound back, so the command draws the same
    // two values. The word takes the first and the counter's start the second; in the other order
    // both expectations would fail.
    const int first = std::rand();
    const int second = std::rand();
    std::srand(kSeed);
    const Built b = temp_group({0x0123});
    ASSERT_EQ(b.result, 22);
    EXPECT_EQ(random_word_of(b), first & 0xFFFF);
    // The remainder is 0 to 253, so the start lies between 1 and 254 and is never zero. A draw of
    // 254 gives 1.
    EXPECT_EQ(b.seq(), second % 254 + 1);
}

TEST_P(BitmapRules, Payload) {
    const BitmapCase &c = GetParam();
    // Asking for the sequence number comes before the seeding, so nothing stands between the seed
    // and the command that could use up a draw.
    const uint8_t expected_seq = veltra::test::next_seq();
    const uint16_t word = first_draw_after_seed();
    const Built b = build([&](uint8_t *out, uint32_t n) { return send(c, out, n); });
    // A failed row has no frame to inspect. Its payload text is the whole expected output, and the
    // probe shows that the counter stood still.
    if (c.result < 0) {
        EXPECT_EQ(b.result, c.result);
        EXPECT_EQ(b.log, c.payload);
        EXPECT_EQ(probe_seq(), expected_seq); // the rejection spent no number
        return;
    }
    Bytes payload = hex(c.payload);
    // Checks the row itself before bytes 3 and 4 are written below.
    ASSERT_EQ(payload.size(), 18u);
    // Puts the predicted word in place of the zeros in the row, low byte first: 0xBEEF would be
    // stored as ef be.
    if (c.kind == Kind::Temp) {
        payload[3] = static_cast<uint8_t>(word & 0xFF);
        payload[4] = static_cast<uint8_t>(word >> 8);
    }
    expect_group_frame(b, c.nibble, payload);
    EXPECT_EQ(b.seq(), expected_seq);
}

// An offset is the low byte minus the base, modulo 256. Offset n sets bit n % 8 of bitmap byte n /
// 8. With base 0x10, address 0x19 has offset 9, which is 02 in byte 1. From 0xF8 to 0x03 the
// offset wraps to 11, giving 08 in byte 1. Offset 103 is 80 in byte 12. A low byte just below the
// base has an offset near 255 and lies outside. The add commands refuse such a list, while the
// status query leaves those addresses out and goes on.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapRules,
    testing::Values(
        // Base from the first address; high bytes of group members are not sent.
        BitmapCase{"fixed_three_devices", Kind::Fixed, list_of(0x0010, 0x0011, 0x0019), 22, 0,
                   "00 41 07 00 10  03 02 00 00 00 00 00 00 00 00 00 00 00"},
        BitmapCase{"fixed_high_bytes_dropped", Kind::Fixed, list_of(0x0A10, 0x0B11, 0x0C11), 22, 0,
                   "00 41 07 00 10  03 00 00 00 00 00 00 00 00 00 00 00 00"},
        BitmapCase{"fixed_offsets_wrap", Kind::Fixed, list_of(0x00F8, 0x0003), 22, 0,
                   "00 41 07 00 f8  01 08 00 00 00 00 00 00 00 00 00 00 00"},
        BitmapCase{"fixed_offset_103_is_the_last_bit", Kind::Fixed, list_of(0x0001, 0x0068), 22, 0,
                   "00 41 07 00 01  01 00 00 00 00 00 00 00 00 00 00 00 80"},
        BitmapCase{"fixed_repeats_accepted", Kind::Fixed, list_of(0x0010, 0x0110, 0x0010), 22, 0,
                   "00 41 07 00 10  01 00 00 00 00 00 00 00 00 00 00 00 00"},
        // A member without a bit would not join: the list is refused whole.
        BitmapCase{"fixed_offset_104_refused", Kind::Fixed, list_of(0x0001, 0x0068, 0x0069), -2001,
                   0, "input addrs is out of range!"},
        BitmapCase{"fixed_below_base_refused", Kind::Fixed, list_of(0x0019, 0x0010, 0x0011), -2001,
                   0, "input addrs is out of range!"},
        BitmapCase{"fixed_low_byte_zero_refused", Kind::Fixed, list_of(0x00F0, 0x0200), -2001, 0,
                   "input addrs is out of range!"},
        BitmapCase{"fixed_base_low_byte_zero_refused", Kind::Fixed, list_of(0x0300, 0x0005), -2001,
                   0, "input addrs is out of range!"},
        BitmapCase{"fixed_104_addresses", Kind::Fixed, run_of(0x0001, 104), 22, 0,
                   "00 41 07 00 01  ff ff ff ff ff ff ff ff ff ff ff ff ff"},
        BitmapCase{"fixed_105_addresses", Kind::Fixed, run_of(0x0001, 105), -2001, 0,
                   "input addrs is too large!"},
        BitmapCase{"fixed_zero_count", Kind::Fixed, list_of(0x0010), -2001, 0,
                   "input params is null!", List::ZeroCount},
        BitmapCase{"fixed_null_list", Kind::Fixed, list_of(0x0010), -2001, 0,
                   "input params is null!", List::Null},
        BitmapCase{"temp_single_device", Kind::Temp, list_of(0x0123), 22, 0,
                   "45 fd 23 00 00  01 00 00 00 00 00 00 00 00 00 00 00 00"},
        BitmapCase{"temp_offsets_wrap", Kind::Temp, list_of(0x00F8, 0x0003, 0x0103), 22, 0,
                   "45 fd f8 00 00  01 08 00 00 00 00 00 00 00 00 00 00 00"},
        BitmapCase{"temp_low_byte_zero_refused", Kind::Temp, list_of(0x00F8, 0x0003, 0x0100), -2001,
                   0, "input addrs is out of range!"},
        BitmapCase{"temp_offset_104_refused", Kind::Temp, list_of(0x0110, 0x0178), -2001, 0,
                   "input addrs is out of range!"},
        BitmapCase{"temp_104_addresses", Kind::Temp, run_of(0x0101, 104), 22, 0,
                   "45 fd 01 00 00  ff ff ff ff ff ff ff ff ff ff ff ff ff"},
        BitmapCase{"temp_105_addresses", Kind::Temp, run_of(0x0101, 105), -2001, 0,
                   "input addrs is too large!"},
        BitmapCase{"temp_null_list", Kind::Temp, list_of(0x0010), -2001, 0, "input params is null!",
                   List::Null},
        // The status query takes its nibble from the first address.
        BitmapCase{"status_listed", Kind::Status, list_of(0x0310, 0x0411, 0x0519), 22, 3,
                   "00 40 5a 00 10  03 02 00 00 00 00 00 00 00 00 00 00 00"},
        BitmapCase{"status_offsets_wrap", Kind::Status, list_of(0x00F8, 0x0003), 22, 0,
                   "00 40 5a 00 f8  01 08 00 00 00 00 00 00 00 00 00 00 00"},
        BitmapCase{"status_null_list_is_all_devices", Kind::Status, list_of(0x0310), 22, 0,
                   "00 40 5a 00 00  01 00 00 00 00 00 00 00 00 00 00 00 00", List::Null},
        BitmapCase{"status_zero_count_is_all_devices", Kind::Status, list_of(0x0310), 22, 0,
                   "00 40 5a 00 00  01 00 00 00 00 00 00 00 00 00 00 00 00", List::ZeroCount},
        BitmapCase{"status_base_zero_ignores_the_rest", Kind::Status,
                   list_of(0x0200, 0x0001, 0x0002), 22, 2,
                   "00 40 5a 00 00  01 00 00 00 00 00 00 00 00 00 00 00 00"},
        BitmapCase{"status_300_addresses", Kind::Status, three_hundred(), 22, 1,
                   "00 40 5a 00 10  03 00 00 00 00 00 00 00 00 00 00 00 00"},
        BitmapCase{"status_105_addresses", Kind::Status, run_of(0x0001, 105), 22, 0,
                   "00 40 5a 00 01  ff ff ff ff ff ff ff ff ff ff ff ff ff"},
        BitmapCase{"remove_names_the_device", Kind::Remove, list_of(0x0A42), 22, 0xA,
                   "00 41 07 00 42  00 00 00 00 00 00 00 00 00 00 00 00 00"}),
    veltra::test::CaseName());

TEST_F(GroupCommands, EveryCommandNeedsOutAnd22Bytes) {
    const uint16_t addrs[2] = {0x0110, 0x0111};
    using Call = int (*)(const uint16_t *, uint8_t *, uint32_t);
    // The lambdas capture nothing, so they convert to plain function pointers, and the four
    // signatures become one.
    const Call calls[] = {
        [](const uint16_t *a, uint8_t *out, uint32_t n) {
            return veltra_query_all_device_status_v2(a, 2, 1, out, n);
        },
        [](const uint16_t *a, uint8_t *out, uint32_t n) {
            return veltra_add_device_to_group_v2(1, a, 2, out, n);
        },
        [](const uint16_t *a, uint8_t *out, uint32_t n) {
            return veltra_add_device_to_temp_group_v2(a, 2, out, n);
        },
        [](const uint16_t *a, uint8_t *out, uint32_t n) {
            return veltra_remove_group_v2(1, a[0], out, n);
        },
    };
    for (const Call call : calls) {
        const uint8_t expected_seq = veltra::test::next_seq();
        int result = 0;
        // The capacity of 64 is ample, so the null pointer is the only reason to refuse.
        const std::string log =
            veltra::test::capture_stdout([&] { result = call(addrs, nullptr, 64); });
        EXPECT_EQ(result, -2001);
        EXPECT_EQ(log, "input params is null!");
        EXPECT_EQ(probe_seq(), expected_seq);

        // 21 is one byte less than a frame needs, and 22 below is the exact fit.
        const Built short_out =
            build([&](uint8_t *out, uint32_t n) { return call(addrs, out, n); }, 21);
        EXPECT_EQ(short_out.result, -2002);
        EXPECT_EQ(short_out.log.substr(short_out.log.size() - 24), "output len is too short!");
        const Built exact =
            build([&](uint8_t *out, uint32_t n) { return call(addrs, out, n); }, 22);
        EXPECT_EQ(exact.result, 22);
        // If expected_seq is 10, the probe spent 10, the short call 11, and this frame carries 12.
        // The null call spent nothing.
        EXPECT_EQ(exact.seq(), step(step(expected_seq))); // the short call spent one
    }
}

TEST_F(GroupCommands, TempGroupDrawsOneWordPerCommandOnceTheCounterRuns) {
    // Done before seeding: once the counter is running it needs no random start, so each command
    // draws exactly one value.
    const uint8_t expected_seq = veltra::test::next_seq();
    std::srand(kSeed);
    const int first = std::rand();
    const int second = std::rand();
    std::srand(kSeed);
    // The order of the two commands matters, since the first takes the first draw and the second
    // takes the next.
    const Built a = temp_group({0x0123});
    const Built b = temp_group({0x0123});
    EXPECT_EQ(random_word_of(a), first & 0xFFFF);
    EXPECT_EQ(random_word_of(b), second & 0xFFFF);
    EXPECT_EQ(a.seq(), expected_seq);
    EXPECT_EQ(b.seq(), step(expected_seq));
}

TEST_F(GroupCommands, RejectedTempGroupDrawsNothing) {
    // Seeds the generator ahead of the rejected calls. If one of them drew a value, the good
    // command at the end would carry a later word.
    const uint16_t word = first_draw_after_seed();
    const std::vector<uint16_t> too_many = run_of(0x0101, 105);
    uint8_t out[32];
    const std::string log = veltra::test::capture_stdout([&] {
        EXPECT_EQ(veltra_add_device_to_temp_group_v2(too_many.data(), 105, out, 32), -2001);
        // The list is valid here, so only the zero count can be the cause. The next two calls do
        // the same for a null list and a null output.
        EXPECT_EQ(veltra_add_device_to_temp_group_v2(too_many.data(), 0, out, 32), -2001);
        EXPECT_EQ(veltra_add_device_to_temp_group_v2(nullptr, 1, out, 32), -2001);
        EXPECT_EQ(veltra_add_device_to_temp_group_v2(too_many.data(), 1, nullptr, 32), -2001);
        // Low byte 0x00 is refused even though the first address is good, so one bad member
        // rejects the whole list.
        const uint16_t outside[2] = {0x0110, 0x0100};
        EXPECT_EQ(veltra_add_device_to_temp_group_v2(outside, 2, out, 32), -2001);
    });
    // The messages end without a line break, so the five run together in the order of the calls.
    EXPECT_EQ(log, "input addrs is too large!input params is null!input params is null!"
                   "input params is null!input addrs is out of range!");
    EXPECT_EQ(random_word_of(temp_group({0x0123})), word);
}

TEST_F(GroupCommands, ScrambledFrameDescramblesToThePlainPayload) {
    const uint16_t addrs[3] = {0x0010, 0x0011, 0x0019};
    const auto add = [&](uint8_t *out, uint32_t n) {
        return veltra_add_device_to_group_v2(kGroup, addrs, 3, out, n);
    };
    // The unscrambled frame is built first and serves as the reference. The scrambled one follows
    // at once, so its sequence number is one step further.
    const Built plain = build(add);
    veltra_variable_init(kTestKey.data(), 1);
    const Built scrambled = build(add);
    // Switched back before the checks, because a failed ASSERT leaves the test early and would
    // keep scrambling on.
    veltra_variable_init(kTestKey.data(), 0);
    // Decoding overwrites its buffer, so it works on a copy.
    Bytes frame = scrambled.frame;
    ASSERT_EQ(package_ble_decode_body(frame.data(), 22, kTestKey.data()), 22);
    EXPECT_EQ(frame[0], 0xD0);
    EXPECT_EQ(frame[1], step(plain.seq()));
    EXPECT_EQ(frame[3], hx_ble_veltra_checksum(frame.data(), 22));
    EXPECT_EQ(to_hex(Bytes(frame.begin() + 4, frame.end())), to_hex(plain.payload()));
    // The log shows the frame before scrambling.
    EXPECT_NE(scrambled.log.find(to_hex(plain.payload())), std::string::npos);
}

// These rows call the payload builders directly, with no header, sequence number or output
// capacity involved. Unlike the add commands, the builders skip entries they cannot place instead
// of refusing the list.
class GroupBuilders : public testing::TestWithParam<BuilderRow> {};

// All 18 bytes are written, whatever the area held.
TEST_P(GroupBuilders, WriteAll18Bytes) {
    veltra::test::expect_builder(GetParam());
}

// Lists as the commands pass them and as a host might: unordered, with empty
// entries and entries beyond the bitmap.
const uint8_t kLows[6] = {0x19, 0x10, 0x00, 0x11, 0x81, 0x18};

// With base 0x10 the entries of kLows have offsets 9, 0, none (zero is skipped), 1, 113 (beyond
// the bitmap) and 8, which gives 03 03. Base 0x0F is not in the list and moves each offset up by
// one: 10, 1, 2 and 9 give 06 06. The temporary group takes 0x19 as its base, so 0x81 lands on
// 104, just outside, the lower entries wrap far beyond, and only bit 0 is left.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupBuilders,
    testing::Values(
        BuilderRow{"status_unordered_list",
                   [](uint8_t *p) { return package_query_device_status(0x10, kLows, 6, 3, p); }, 18,
                   "00 40 03 00 10  03 03 00 00 00 00 00 00 00 00 00 00 00"},
        BuilderRow{"status_base_zero_ignores_list",
                   [](uint8_t *p) { return package_query_device_status(0, kLows, 6, 3, p); }, 18,
                   "00 40 03 00 00  01 00 00 00 00 00 00 00 00 00 00 00 00"},
        BuilderRow{"fixed_base_outside_list",
                   [](uint8_t *p) { return package_bath_fixed_group(0x0F, kLows, 6, 9, p); }, 18,
                   "00 41 09 00 0f  06 06 00 00 00 00 00 00 00 00 00 00 00"},
        BuilderRow{"fixed_empty_list",
                   [](uint8_t *p) { return package_bath_fixed_group(0x0F, kLows, 0, 9, p); }, 18,
                   "00 41 09 00 0f  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        BuilderRow{"temp_base_is_first_entry",
                   [](uint8_t *p) { return package_bath_temp_group(kLows, 6, 0xFD, 0xBEEF, p); },
                   18, "45 fd 19 ef be  01 00 00 00 00 00 00 00 00 00 00 00 00"},
        // An empty list has no first entry to read.
        BuilderRow{"temp_empty_list",
                   [](uint8_t *p) { return package_bath_temp_group(nullptr, 0, 0x05, 0x0102, p); },
                   18, "45 05 00 02 01  00 00 00 00 00 00 00 00 00 00 00 00 00"},
        BuilderRow{"remove_low_byte_only",
                   [](uint8_t *p) { return package_remove_fixed_group(0x0A42, 9, p); }, 18,
                   "00 41 09 00 42  00 00 00 00 00 00 00 00 00 00 00 00 00"}),
    veltra::test::CaseName());

// The commands build their bitmap straight from the addresses; the builders
// from a list of low bytes. Random lists must give the same payload both ways:
// any list for the status query, lists the bitmap carries for the adds.
TEST_F(GroupCommands, CommandsAgreeWithTheirBuildersOnRandomLists) {
    // A fixed seed repeats the same 400 lists on every run, so a round number in a failure can be
    // traced.
    std::srand(11);
    for (int round = 0; round < 400; ++round) {
        // Between 1 and 104 addresses, the most the add commands accept.
        const auto count = static_cast<uint32_t>(1 + std::rand() % 104);
        std::vector<uint16_t> addrs(count);
        std::vector<uint8_t> lows(count);
        // Narrow ranges make repeats, zeros and wrapped offsets common.
        const int spread = round % 2 == 0 ? 40 : 256;
        for (uint32_t i = 0; i < count; ++i) {
            // Bits 8 to 11 get a random value and the low byte stays below spread. The builders
            // see the low byte alone, so the high bits must not disturb the bitmap.
            addrs[i] = static_cast<uint16_t>((std::rand() % 16) << 8 | std::rand() % spread);
            lows[i] = static_cast<uint8_t>(addrs[i] & 0xFF);
        }
        const uint8_t group = static_cast<uint8_t>(round);
        uint8_t expected[18] = {};

        // The status query runs first, on the raw list, because it accepts zeros and far offsets.
        // When the first low byte is zero, both sides must fall back to the form for all devices.
        package_query_device_status(lows[0], lows.data(), count, group, expected);
        const Built status = build([&](uint8_t *out, uint32_t n) {
            return veltra_query_all_device_status_v2(addrs.data(), count, group, out, n);
        });
        EXPECT_EQ(to_hex(status.payload()), to_hex(expected, 18)) << round;

        // Into the window of the first address, repeats kept, zero skipped.
        const auto base = static_cast<uint8_t>(1 + std::rand() % 255);
        for (uint32_t i = 0; i < count; ++i) {
            // The remainder keeps each offset within 0 to 103, and the sum may wrap: base 200 with
            // low byte 60 gives 260, stored as 4, which is offset 60 again.
            auto low = static_cast<uint8_t>(base + lows[i] % 104);
            // The wrap can hit zero, which the add commands refuse. Base 200 with low byte 56
            // gives 256, stored as 0, and is turned into another 200, a harmless repeat.
            if (low == 0) low = base;
            // The commands take their base from the first address, so the first entry has to be
            // the base itself.
            lows[i] = i == 0 ? base : low;
            // Keeps the random high bits and replaces the low byte, so both lists describe the
            // same devices.
            addrs[i] = static_cast<uint16_t>((addrs[i] & 0x0F00) | lows[i]);
        }

        // The expected array is used again without clearing, which works because each builder
        // writes all 18 bytes.
        package_bath_fixed_group(lows[0], lows.data(), count, group, expected);
        const Built fixed = build([&](uint8_t *out, uint32_t n) {
            return veltra_add_device_to_group_v2(group, addrs.data(), count, out, n);
        });
        EXPECT_EQ(to_hex(fixed.payload()), to_hex(expected, 18)) << round;

        const Built temp = build([&](uint8_t *out, uint32_t n) {
            return veltra_add_device_to_temp_group_v2(addrs.data(), count, out, n);
        });
        const Bytes p = temp.payload();
        // The word is random and not known beforehand, so it is read from the command's payload
        // and handed to the builder. Bytes 3 and 4 therefore agree by construction, and the
        // comparison tests the other 16. The 253 is the fd in payload byte 1.
        package_bath_temp_group(lows.data(), count, 253, static_cast<uint16_t>(p[3] | p[4] << 8),
                                expected);
        EXPECT_EQ(to_hex(p), to_hex(expected, 18)) << round;
    }
}
