// A host that defines functions of the library's own names keeps them to
// itself: the library's internal calls still reach the library's functions.
#include "support/capture_stdout.hpp"
#include "support/test_key.hpp"

#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <string>

namespace {
int g_host_calls = 0;
} // namespace

// The host's own functions, named like the ones veltra_upload_parse and
// veltra_device_control call inside the library.
extern "C" {
char *analyzeDataV1(const uint8_t *, int, const uint8_t *) {
    ++g_host_calls;
    return nullptr;
}
char *analyzeHarbexProtocol(const uint8_t *, const uint8_t *, int, const uint8_t *) {
    ++g_host_calls;
    return nullptr;
}
int package_device_control(uint8_t, const uint8_t *, int, uint8_t *payload) {
    ++g_host_calls;
    payload[0] = 0xEE;
    return 1;
}
void hx_ble_veltra_encrty(const uint8_t *, uint8_t *, int, const uint8_t *) {
    ++g_host_calls;
}
}

namespace {

TEST(SymbolBinding, HostFunctionsOfTheSameNameDoNotReplaceTheLibrarys) {
    veltra_variable_init(veltra::test::kTestKey.data(), 1);
    const std::uint8_t on[1] = {0x01};
    std::uint8_t data[2 + 16] = {VELTRA_COMPANY_ID & 0xFF, VELTRA_COMPANY_ID >> 8};
    int len = 0;
    char *report = nullptr;
    veltra::test::capture_stdout([&] {
        len = veltra_device_control(0x0123, on, 1, data + 2, 16, 0);
        report = veltra_upload_parse(data, sizeof data);
    });
    EXPECT_EQ(len, 16);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(std::string(report), R"({"type":5,"subType":2,"addr":291,"command":"01"})");
    veltra_free(report);
    EXPECT_EQ(g_host_calls, 0);
}

} // namespace
