// Discovery, configuration, address change and room change frames.
#include "support/cases.hpp"
#include "support/frames.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <string>

using veltra::test::build;
using veltra::test::Built;
using veltra::test::Bytes;
using veltra::test::hex;
using veltra::test::to_hex;

namespace {

using veltra::test::kTestKey;
const uint8_t kDid[6] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};

class Provisioning : public testing::Test {
  protected:
    // With scrambling off, the tests can read the frame bytes directly. The same call in TearDown
    // undoes the tests that turn it on.
    void SetUp() override { veltra_variable_init(kTestKey.data(), 0); }
    void TearDown() override { veltra_variable_init(kTestKey.data(), 0); }
};

// The default capacity of 32 holds both forms, 16 and 22 bytes. The 9 shows up only in the long
// payload, right after the network key; the short one has no room for it.
Built config(uint16_t addr, const uint8_t *dev_key = nullptr, uint32_t out_len = 32) {
    return build([&](uint8_t *out,
                     uint32_t n) { return veltra_device_config(kDid, addr, 9, dev_key, out, n); },
                 out_len);
}

} // namespace

TEST_F(Provisioning, DiscoveryIsAnAllZeroPayloadWithoutFlag) {
    const Built b = build([](uint8_t *out, uint32_t n) { return veltra_discover_device(out, n); });
    ASSERT_EQ(b.result, 16);
    EXPECT_EQ(b.frame[0], 0x00);
    EXPECT_EQ(b.frame[2], 0xFF);
    // The first byte and the payload are zero, so only the sequence number and 0xFF add to the
    // sum. The cast keeps the low byte: a sequence number of 5 gives 260, stored as 4.
    EXPECT_EQ(b.frame[3], static_cast<uint8_t>(b.seq() + 0xFF));
    EXPECT_EQ(b.payload(), Bytes(12, 0));
}

TEST_F(Provisioning, ScrambledDiscoveryPayloadIsWhiteKeyThreeTimes) {
    veltra_variable_init(kTestKey.data(), 1);
    const Built b = build([](uint8_t *out, uint32_t n) { return veltra_discover_device(out, n); });
    // Scrambling is an XOR with a repeating 4-byte key, so twelve zero bytes turn into the key
    // itself, three times over. The key is white_key although the fixture was given kTestKey.
    const Bytes key(white_key, white_key + 4);
    Bytes thrice;
    for (int i = 0; i < 3; ++i)
        thrice.insert(thrice.end(), key.begin(), key.end());
    EXPECT_EQ(b.payload(), thrice);
    EXPECT_EQ(b.frame[0] ^ white_key[0], 0x00);
}

struct ConfigCase {
    const char *name;
    uint16_t addr;
    int length;
    // Bits 8 to 11 of the address, which travel in the low half of the first frame byte.
    uint8_t nibble;
    const char *payload;
};

// Deriving from Provisioning keeps its SetUp and TearDown, so these cases also run with scrambling
// off.
class ConfigForms : public Provisioning, public testing::WithParamInterface<ConfigCase> {};

// 0x00FF is the last address with the short form and 0x0100 the first with the long one. Their
// payloads of 12 and 18 bytes follow a 4-byte header, giving 16 and 22.
TEST_P(ConfigForms, AddressChoosesTheForm) {
    const ConfigCase &c = GetParam();
    const Built b = config(c.addr);
    ASSERT_EQ(b.result, c.length);
    EXPECT_EQ(b.frame[0], 0x20 | c.nibble); // type 2, no flag
    EXPECT_EQ(b.frame[2], 0xFF);
    EXPECT_EQ(to_hex(b.payload()), to_hex(hex(c.payload)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigForms,
    testing::Values(
        ConfigCase{"short_ff", 0x00FF, 16, 0, "a1b2c3d4e5f6 ff 01 11223344"},
        ConfigCase{"long_0100", 0x0100, 22, 1, "a1b2c3d4e5f6 00 01 11223344 09 0000000000"},
        // Bits 12 to 15 are dropped, yet the value decides the long form.
        ConfigCase{"long_1005", 0x1005, 22, 0, "a1b2c3d4e5f6 05 01 11223344 09 0000000000"}),
    veltra::test::CaseName());

TEST_F(Provisioning, ConfigPayloadKeyIsTheDeviceKeyOrWhiteKey) {
    const uint8_t dev_key[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    const Bytes plain = config(0x0042, dev_key).payload(); // switch off: key has no effect
    EXPECT_EQ(plain, config(0x0042).payload());

    veltra_variable_init(kTestKey.data(), 1);
    for (const uint8_t *key : {static_cast<const uint8_t *>(dev_key), white_key}) {
        // Passing null must have the same effect as passing white_key, which the decoding below
        // proves.
        const Built b = config(0x0042, key == white_key ? nullptr : key);
        // Decoding works in place, so it gets a copy. Only payloads are compared with the plain
        // frame, because the sequence number in the header differs from frame to frame.
        Bytes frame = b.frame;
        package_ble_decode_body(frame.data(), 16, key);
        EXPECT_EQ(Bytes(frame.begin() + 4, frame.end()), plain);
        // The checksum holds for the descrambled bytes, so a receiver has to descramble before it
        // verifies.
        EXPECT_EQ(frame[3], hx_ble_veltra_checksum(frame.data(), 16));
    }
}

TEST_F(Provisioning, ConfigLogLineHidesTheNetworkKey) {
    const Built b = config(0x0042);
    EXPECT_EQ(b.log.substr(b.log.find("package payload")),
              "package payload: a1b2c3d4e5f64201******** \n");
    EXPECT_EQ(b.log.find("11223344"), std::string::npos);
    // Only the log is masked. The frame still carries the key, after 8 bytes, which are 16 hex
    // digits.
    EXPECT_EQ(to_hex(b.payload()).substr(16), "11223344");

    const Built long_form = config(0x0100);
    EXPECT_EQ(long_form.log.substr(long_form.log.find("package payload")),
              "package payload: a1b2c3d4e5f60001********090000000000 \n");
}

TEST_F(Provisioning, ConfigCapacityFollowsTheForm) {
    // 21 is one byte short for the long form but ample for the short one, so the check has to use
    // the length of the form chosen.
    EXPECT_EQ(config(0x0100, nullptr, 21).result, -2002);
    EXPECT_EQ(config(0x0080, nullptr, 21).result, 16);
}

TEST_F(Provisioning, AddressAndRoomChange) {
    const Built addr = build(
        [](uint8_t *out, uint32_t n) { return veltra_device_modify_addr(kDid, 0x0234, out, n); });
    ASSERT_EQ(addr.result, 16);
    // The new address 0x0234 is split: 2 goes into the low half of this byte and 0x34 follows the
    // six identifier bytes in the payload.
    EXPECT_EQ(addr.frame[0], 0xD2);
    EXPECT_EQ(addr.frame[2], 0x44);
    EXPECT_EQ(to_hex(addr.payload()), "910000a1b2c3d4e5f6340000");

    const Built roomid = build(
        [](uint8_t *out, uint32_t n) { return veltra_device_modify_roomId(0x0512, 7, out, n); });
    EXPECT_EQ(roomid.frame[0], 0xD5);
    EXPECT_EQ(to_hex(roomid.payload()), "211207000000000000000000");
}

TEST_F(Provisioning, NullDidRejectsBeforeTheSequenceStep) {
    const uint8_t expected = veltra::test::next_seq();
    // The unary plus turns each lambda into a function pointer; without it the two would have
    // different types and could not share one list.
    for (auto call : {+[](uint8_t *out, uint32_t n) {
                          return veltra_device_config(nullptr, 1, 0, nullptr, out, n);
                      },
                      +[](uint8_t *out, uint32_t n) {
                          return veltra_device_modify_addr(nullptr, 1, out, n);
                      }}) {
        const Built b = build(call);
        EXPECT_EQ(b.result, -2001);
        EXPECT_EQ(b.log, "input params is null!");
    }
    const Built next =
        build([](uint8_t *out, uint32_t n) { return veltra_device_modify_roomId(0, 0, out, n); });
    // Had either refused call taken a number, this frame would be ahead of the expected one.
    EXPECT_EQ(next.seq(), expected);
}

TEST(ProvisioningBuilders, ReturnTheirLengths) {
    uint8_t p[18] = {};
    EXPECT_EQ(package_device_shortaddr(kDid, 6, 0x34, p), 10);
    EXPECT_EQ(package_disc_res(kDid, 1, 1, kTestKey.data(), p), 12);
    EXPECT_EQ(package_disc_res2(kDid, 1, 5, 1, kTestKey.data(), p), 13);
    // The second response form is one byte longer, and its extra argument sits in that last byte.
    EXPECT_EQ(p[12], 5);
    EXPECT_EQ(package_device_groupId(1, 2, p), 3);
    // A negative length copies nothing.
    uint8_t q[18] = {};
    // The result is the given length plus 4, so 6 gives 10 and -3 gives 1. The address byte lands
    // at index 3, as it would for length 0.
    EXPECT_EQ(package_device_shortaddr(kDid, -3, 0x34, q), 1);
    EXPECT_EQ(to_hex(q, 4), "01000034");
}
