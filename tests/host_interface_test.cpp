// What the library says about itself, and the release function it offers.
#include "support/capture_stdout.hpp"

#include <veltra/hxjson.h>
#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Version, TextMatchesTheHeaderMacros) {
    const std::string expected = std::to_string(VELTRA_VERSION_MAJOR) + "." +
                                 std::to_string(VELTRA_VERSION_MINOR) + "." +
                                 std::to_string(VELTRA_VERSION_PATCH);
    EXPECT_EQ(veltra_version(), expected);
    EXPECT_EQ(VELTRA_VERSION_MAJOR, 1); // the SONAME's number
}

TEST(ErrorMessage, NamesBothResultCodesAndNothingElse) {
    const std::string params = veltra_error_message(VELTRA_ERR_PARAMS);
    const std::string out_len = veltra_error_message(VELTRA_ERR_OUT_LEN);
    EXPECT_NE(params, "unknown");
    EXPECT_NE(out_len, "unknown");
    EXPECT_NE(params, out_len);
    // The two known codes are -2001 and -2002, so -2000 and -2003 test the values right beside
    // them. 16 and 22 are lengths that successful calls return, and those have no error text
    // either.
    for (const int code : {0, 16, 22, -1, -2000, -2003, -2001 * 2}) {
        EXPECT_STREQ(veltra_error_message(code), "unknown") << code;
    }
}

int g_released = 0;
void *host_malloc(std::size_t size) {
    return std::malloc(size);
}
void host_free(void *p) {
    // Null is passed on but not counted, so the counter shows real blocks only.
    if (p != nullptr) ++g_released;
    std::free(p);
}

TEST(Free, ReleasesThroughTheHooksInForce) {
    const std::uint8_t gateway[29] = {0xF0, 0xFF, 0x00};
    HXJSON_Hooks hooks = {host_malloc, host_free};
    HXJSON_InitHooks(&hooks);
    char *report = veltra_upload_parse(gateway, 29);
    ASSERT_NE(report, nullptr);
    // Reset after parsing, because the parser may release working memory through the same hook.
    g_released = 0;
    veltra_free(report);
    EXPECT_EQ(g_released, 1);
    veltra_free(nullptr);
    EXPECT_EQ(g_released, 1);
    // The hooks are global; left installed, they would also serve the tests that run later.
    HXJSON_InitHooks(nullptr);
}

} // namespace
