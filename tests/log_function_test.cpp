// A host's log function receives every message whole, one per call, and
// nothing reaches standard output while it is installed.
#include "support/capture_stdout.hpp"
#include "support/hex.hpp"
#include "support/test_key.hpp"

#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using veltra::test::Bytes;
using veltra::test::capture_stdout;
using veltra::test::hex;
using veltra::test::to_hex;

namespace {

using Messages = std::vector<std::string>;

void record(void *context, const char *message) {
    // The context is the fixture's vector. The text is copied into it, so the message need not
    // outlive the call.
    static_cast<Messages *>(context)->emplace_back(message);
}

using veltra::test::kTestKey;

class LogFunction : public ::testing::Test {
  protected:
    void SetUp() override {
        // The 1 turns scrambling on, so the tests also show that the logged bytes are the clear
        // ones.
        veltra_variable_init(kTestKey.data(), 1);
        veltra_set_log_function(record, &messages);
    }
    void TearDown() override {
        // The library holds a pointer to messages, so the function has to be removed before the
        // fixture and its vector are destroyed.
        veltra_set_log_function(nullptr, nullptr);
        veltra_variable_init(kTestKey.data(), 0);
    }

    // Runs call and checks that it printed nothing.
    template <class F> void quietly(F &&call) { EXPECT_EQ(capture_stdout(call), ""); }

    Messages messages;
};

TEST_F(LogFunction, ScrambledCommandGivesEachFramingLineAsItsOwnMessage) {
    const std::uint8_t on[] = {0x01};
    std::uint8_t frame[VELTRA_MAX_BODY_FRAME] = {};
    int len = 0;
    quietly([&] { len = veltra_device_control(0x0123, on, 1, frame, sizeof frame, 0); });
    // One data byte still gives a full frame, 4 bytes of header and 12 of payload.
    ASSERT_EQ(len, 16);

    // The lines show the frame before scrambling: descramble what was sent.
    ASSERT_EQ(veltra_decode_package(frame, static_cast<std::uint8_t>(len)), len);
    const Bytes clear(frame, frame + len);
    EXPECT_EQ(messages,
              (Messages{"package header: " + to_hex(Bytes(clear.begin(), clear.begin() + 4)),
                        "package payload: " + to_hex(Bytes(clear.begin() + 4, clear.end()))}));
}

TEST_F(LogFunction, RefusedCallsGiveTheirMessage) {
    const std::uint8_t data[] = {0x01};
    const std::uint16_t addrs[6] = {1, 2, 3, 4, 5, 6};
    std::uint8_t out[VELTRA_MAX_BODY_FRAME];
    struct Case {
        const char *name;
        // A lambda without captures converts to this plain pointer, so the buffers are handed over
        // as arguments.
        int (*call)(std::uint8_t *out, const std::uint8_t *data, const std::uint16_t *addrs);
        int result;
        const char *message;
    };
    const Case cases[] = {
        {"null_out",
         [](std::uint8_t *, const std::uint8_t *d, const std::uint16_t *) {
             // The stated capacity of 16 would be enough, so the null pointer is the only reason
             // for the refusal.
             return veltra_device_control(1, d, 1, nullptr, 16, 0);
         },
         VELTRA_ERR_PARAMS, "input params is null!"},
        {"too_many_addrs",
         [](std::uint8_t *o, const std::uint8_t *d, const std::uint16_t *a) {
             return veltra_bath_control(a, 6, d, 1, o, VELTRA_MAX_BODY_FRAME);
         },
         VELTRA_ERR_PARAMS, "input addrs is too large!"},
    };
    for (const Case &c : cases) {
        messages.clear();
        int result = 0;
        quietly([&] { result = c.call(out, data, addrs); });
        EXPECT_EQ(result, c.result) << c.name;
        // Exactly one message means the call was refused before any framing was logged.
        EXPECT_EQ(messages, Messages{c.message}) << c.name;
    }

    // Too short a buffer: the framing has logged by then.
    messages.clear();
    int result = 0;
    // 15 is one byte less than this command's frame needs.
    quietly([&] { result = veltra_device_control(1, data, 1, out, 15, 0); });
    EXPECT_EQ(result, VELTRA_ERR_OUT_LEN);
    ASSERT_EQ(messages.size(), 3u);
    // rfind with position 0 tests for a prefix. The rest of the line depends on the sequence
    // number, so it is not compared.
    EXPECT_EQ(messages[0].rfind("package header: ", 0), 0u);
    EXPECT_EQ(messages[1].rfind("package payload: ", 0), 0u);
    EXPECT_EQ(messages[2], "output len is too short!");
}

TEST_F(LogFunction, BadReportsGiveTheDecodersMessage) {
    Bytes gateway(29, 0);
    gateway[0] = 0xF0;
    gateway[1] = 0xFF;
    gateway[2] = 0x07; // the sum of the zero bytes after it is 0
    char *report = nullptr;
    quietly(
        [&] { report = veltra_upload_parse(gateway.data(), static_cast<int>(gateway.size())); });
    EXPECT_EQ(report, nullptr);

    // A discovery request whose payload is one byte short.
    Bytes request = hex("10000000 112233445566 3412 deadbe");
    // With the checksum made right, the missing byte is the only thing wrong. The frame has 15
    // bytes, which leaves 11 after the 4-byte header.
    request[3] = hx_ble_veltra_checksum(request.data(), static_cast<int>(request.size()));
    quietly([&] {
        report = analyzeHarbexProtocol(request.data(), request.data() + 4,
                                       static_cast<int>(request.size()) - 4, kTestKey.data());
    });
    ASSERT_NE(report, nullptr);
    // Unlike the gateway parser above, which returns null, this decoder returns an empty object,
    // and the caller has to release it.
    EXPECT_STREQ(report, "{}");
    veltra_free(report);

    EXPECT_EQ(messages,
              (Messages{"checkAdvData checksum error! res(7) crc(0)",
                        "analyze BLE_VELTRA_TYPE_DISCOVER_REQ: payload len 11, hope 12!"}));
}

TEST_F(LogFunction, NullRestoresPrintingTheSameMessagesWithTheirLineEnds) {
    // Fixed header fields, so that both runs log the same frame.
    const auto run = [] {
        std::uint8_t payload[12] = {0x21, 0x12, 0x07};
        std::uint8_t frame[16];
        // Fixing the sequence number at 42, which is 0x2a, makes the header predictable: d1, 2a,
        // 44, then the checksum. The other bytes add up to 0xd1 + 0x2a + 0x44 + 0x21 + 0x12 + 0x07
        // = 0x179, and the low byte 79 is kept.
        package_ble_veltra_body(5, 1, 42, 0x44, 1, payload, 12, frame, kTestKey.data(), 1);
        // The null output adds a third message, one that carries no line end when printed.
        veltra_device_control(1, payload, 1, nullptr, 16, 0);
    };
    quietly(run);
    ASSERT_EQ(messages.size(), 3u);

    veltra_set_log_function(nullptr, nullptr);
    // On standard output the two framing lines end in a space and a newline, which the log
    // function does not get.
    EXPECT_EQ(capture_stdout(run), messages[0] + " \n" + messages[1] + " \n" + messages[2]);
    EXPECT_EQ(messages[0], "package header: d12a4479");
    // Still three, so the removed function was not called during the second run.
    EXPECT_EQ(messages.size(), 3u);
}

} // namespace
