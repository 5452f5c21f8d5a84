// The gateway's table of devices asking to join, fed the discovery requests
// an emulated factory-fresh device sends: listed once per listening window,
// kept up to date, bounded, and forgotten when no longer heard.
#include "gateway/provision_desk.hpp"
#include "support/fresh_device.hpp"

#include <gtest/gtest.h>

namespace {

using veltra::gateway::ProvisionDesk;
using veltra::radio_test::FreshDevice;

FreshDevice::Identity identity(std::uint8_t n, std::uint8_t cnt = 7) {
    return {.did = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5, n}, .key = {0x90, 0x91, 0x92, n}, .cnt = cnt};
}

std::string did(std::uint8_t n) {
    char text[13];
    std::snprintf(text, sizeof text, "d1d2d3d4d5%02x", n);
    return text;
}

// The desk hears the device's request once, at now_ms.
std::vector<veltra::tool::Asking> hear(ProvisionDesk &desk, const FreshDevice::Identity &id,
                                       std::uint64_t now_ms) {
    const auto data = veltra::radio_test::discovery_request_ad(id, FreshDevice::Behaviour::joins);
    veltra::hci::Report advert;
    advert.addr = {0x42, 0, 0, id.did[5], 0xAA, 0};
    advert.rssi = -60;
    advert.data = data.data();
    advert.data_len = data.size();
    return desk.hear(advert, now_ms);
}

TEST(ProvisionDesk, ListsEachDeviceOncePerWindowAndKeepsItsLatestRequest) {
    ProvisionDesk desk;
    EXPECT_TRUE(hear(desk, identity(1), 0).empty()) << "no window: not listed";
    EXPECT_EQ(desk.asking(did(1), 0), nullptr) << "nor kept";

    desk.listen(1000, 10);
    const auto first = hear(desk, identity(1), 20);
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0].did, did(1));
    EXPECT_EQ(first[0].rssi, -60);
    EXPECT_TRUE(hear(desk, identity(1), 30).empty()) << "once per window";
    EXPECT_EQ(hear(desk, identity(2), 40).size(), 1U);

    // A new counter after the window closed is what configuring must use.
    EXPECT_TRUE(hear(desk, identity(1, 9), 2000).empty());
    ASSERT_NE(desk.asking(did(1), 2000), nullptr);
    EXPECT_EQ(desk.asking(did(1), 2000)->cnt, 9);
    EXPECT_EQ(desk.asking(did(1), 2000)->dev_key, (veltra::tool::Bytes{0x90, 0x91, 0x92, 1}));

    desk.listen(1000, 3000);
    EXPECT_EQ(hear(desk, identity(1), 3010).size(), 1U) << "listed again in a new window";

    desk.joined(did(1));
    EXPECT_EQ(desk.asking(did(1), 3020), nullptr);
    EXPECT_NE(desk.asking(did(2), 3020), nullptr);
}

TEST(ProvisionDesk, HoldsABoundedTableThatForgetsTheQuiet) {
    ProvisionDesk desk;
    desk.listen(600000, 0);
    const std::size_t heard = ProvisionDesk::kMaxAsking + 8;
    for (std::size_t n = 0; n < heard; ++n)
        hear(desk, identity(static_cast<std::uint8_t>(n)), 1 + n);
    // The ones heard longest ago made room.
    for (std::size_t n = 0; n < heard; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(desk.asking(did(static_cast<std::uint8_t>(n)), heard) != nullptr, n >= 8);
    }
    const std::uint64_t later = heard + ProvisionDesk::kForgetMs;
    EXPECT_EQ(desk.asking(did(static_cast<std::uint8_t>(heard - 1)), later), nullptr)
        << "unheard for the forgetting time";
}

} // namespace
