// What the gateway publishes of what it hears: nothing that gives the
// network key away, and for a frame under the key the keyless frame, which
// decodes to the same report.
#include "gateway/heard_line.hpp"
#include "support/key_recovery.hpp"
#include "support/test_key.hpp"

#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using veltra::gateway::heard_bytes;
using veltra::gateway::HeardBytes;
using veltra::gateway_test::KeyBytes;
using veltra::gateway_test::recovered_keys;
using veltra::tool::Bytes;
using veltra::tool::to_hex;

const veltra::tool::Key kKey = veltra::test::kTestKey;
const KeyBytes kKeyBytes = veltra::test::kTestKey;
const std::uint8_t kDeviceKey[4] = {0x09, 0x09, 0x09, 0x09};
const std::uint8_t kDid[6] = {1, 2, 3, 4, 5, 6};

std::string report_of(const Bytes &data) {
    char *text = veltra_upload_parse(data.data(), static_cast<int>(data.size()));
    std::string report = text != nullptr ? text : "null";
    std::free(text);
    return report;
}

// The manufacturer data of a body frame's Linux packet: behind the packet's
// length byte, the flags structure and the manufacturer structure's head.
Bytes manufacturer_data(const std::uint8_t *body, int len, std::uint8_t mode) {
    std::uint8_t packet[VELTRA_MAX_LINUX_PACKET] = {};
    const int n = veltra_linux_drv_pkt(body, static_cast<std::uint8_t>(len), packet, mode);
    return Bytes(packet + 6, packet + n);
}

Bytes behind_company(const Bytes &frame) {
    Bytes data(2 + frame.size());
    data[0] = 0xF0;
    data[1] = 0xFF;
    std::copy(frame.begin(), frame.end(), data.begin() + 2);
    return data;
}

struct Heard {
    const char *name;
    Bytes data;
    HeardBytes::Form form;
    std::string withheld;
};

// A device's discovery request: its payload in the clear, its own key in it.
Bytes discovery_request(bool damaged) {
    const std::uint8_t payload[12] = {1, 2, 3, 4, 5, 6, 0x02, 0x01, 9, 9, 9, 9};
    std::uint8_t body[16] = {};
    package_ble_veltra_body_without_encrty(1, 2, 0x42, 0xFF, 0, payload, 12, body);
    if (damaged) body[3] ^= 1;
    hx_ble_veltra_header_encrty(body, body, 4);
    return behind_company(Bytes(body, body + 16));
}

std::vector<Heard> heard_table() {
    veltra_variable_init(kKey.data(), 1);
    std::uint8_t body[22] = {};
    std::vector<Heard> rows;
    const std::uint8_t on[1] = {0x01};
    veltra_device_control(0x134, on, 1, body, sizeof body, 0);
    rows.push_back({"command_in_a_radio_frame", manufacturer_data(body, 16, VELTRA_PKT_RADIO),
                    HeardBytes::Form::frame, ""});
    std::uint8_t payload[18] = {0x32, 0x34, 0x01};
    package_ble_veltra_body(5, 1, 0x10, kKey[3], 1, payload, 18, body, kKey.data(), 1);
    rows.push_back({"long_command_behind_the_marker", manufacturer_data(body, 22, VELTRA_PKT_A55A),
                    HeardBytes::Form::frame, ""});
    std::uint8_t timers[12] = {0x34, 0x00, 0x8a, 0x01, 0x64, 0xbd,
                               0x16, 0x45, 0xf6, 0xe2, 0x1a, 0x00};
    package_ble_veltra_body(4, 1, 0x11, kKey[3], 0, timers, 12, body, kKey.data(), 1);
    rows.push_back({"state_report_in_the_clear_layout", behind_company(Bytes(body, body + 16)),
                    HeardBytes::Form::frame, ""});
    rows.push_back({"discovery_request", discovery_request(false), HeardBytes::Form::frame, ""});
    rows.push_back({"damaged_discovery_request", discovery_request(true),
                    HeardBytes::Form::withheld, "discovery request"});
    veltra_device_config(kDid, 0x134, 7, kDeviceKey, body, sizeof body);
    rows.push_back({"configuration_under_the_device_key",
                    manufacturer_data(body, 16, VELTRA_PKT_RADIO), HeardBytes::Form::withheld,
                    "configuration"});
    veltra_device_config(kDid, 0x234, 7, nullptr, body, sizeof body);
    rows.push_back({"long_configuration_under_the_header_key",
                    manufacturer_data(body, 22, VELTRA_PKT_A55A), HeardBytes::Form::withheld,
                    "configuration"});
    veltra_discover_device(body, sizeof body);
    rows.push_back(
        {"discovery", manufacturer_data(body, 16, VELTRA_PKT_RADIO), HeardBytes::Form::data, ""});
    const std::uint8_t other_key[4] = {0xA0, 0xB0, 0xC0, 0xD1};
    veltra_variable_init(other_key, 1);
    veltra_device_control(0x134, on, 1, body, sizeof body, 0);
    veltra_variable_init(kKey.data(), 1);
    rows.push_back({"command_under_another_key", manufacturer_data(body, 16, VELTRA_PKT_RADIO),
                    HeardBytes::Form::data, ""});
    rows.push_back(
        {"another_company", Bytes{0x4C, 0x00, 0x02, 0x15, 0x01, 0x02}, HeardBytes::Form::data, ""});
    Bytes status(29, 0x00);
    status[0] = 0xF0;
    status[1] = 0xFF;
    rows.push_back({"gateway_status", status, HeardBytes::Form::data, ""});
    return rows;
}

TEST(HeardLine, EachFrameIsPublishedKeylessAsHeardOrWithheldAndKeylessOnesDecodeTheSame) {
    std::vector<std::string> published;
    for (const Heard &row : heard_table()) {
        SCOPED_TRACE(row.name);
        const HeardBytes heard = heard_bytes(row.data.data(), row.data.size(), kKey);
        EXPECT_EQ(heard.form, row.form);
        EXPECT_EQ(heard.withheld, row.withheld);
        published.push_back(to_hex(heard.bytes));
        EXPECT_EQ(recovered_keys({to_hex(heard.bytes)}).count(kKeyBytes), 0U);
        if (heard.form == HeardBytes::Form::data) {
            EXPECT_EQ(heard.bytes, row.data);
        }
        if (heard.form != HeardBytes::Form::frame) continue;
        ASSERT_TRUE(heard.bytes.size() == 16 || heard.bytes.size() == 22);
        EXPECT_EQ(heard.bytes[2], 0) << "the key byte";
        const veltra::tool::Report report = veltra::gateway::keyless_frame_report(heard.bytes);
        ASSERT_NE(report, nullptr);
        std::string expected = report_of(row.data);
        // The discovery request's own key is left out.
        if (const std::size_t at = expected.find("\"key\":\"09090909\""); at != std::string::npos)
            expected.replace(at, 16, "\"key\":\"00000000\"");
        EXPECT_EQ(std::string(report.get()), expected);
    }
    EXPECT_EQ(recovered_keys(published).count(kKeyBytes), 0U) << "all of them together";
}

// The attack the keyless form is for: the bytes as heard give the key away.
TEST(HeardLine, TheBytesAsHeardGiveTheKeyAway) {
    const std::vector<Heard> rows = heard_table();
    const auto data_of = [&rows](const std::string &name) {
        for (const Heard &row : rows) {
            if (row.name == name) return to_hex(row.data);
        }
        ADD_FAILURE() << name;
        return std::string();
    };
    const struct {
        const char *how;
        std::vector<std::string> data;
    } attacks[] = {
        {"zero padding of a command", {data_of("command_in_a_radio_frame")}},
        {"zero padding of a long command", {data_of("long_command_behind_the_marker")}},
        {"configuration under the header key",
         {data_of("long_configuration_under_the_header_key")}},
        {"configuration and the discovery request's device key",
         {data_of("discovery_request"), data_of("configuration_under_the_device_key")}},
    };
    for (const auto &attack : attacks)
        EXPECT_EQ(recovered_keys(attack.data).count(kKeyBytes), 1U) << attack.how;
}

// A hub takes keyless frames from MQTT, where anyone may publish.
TEST(HeardLine, AKeylessFrameDecodesOnlyWithItsLengthKeyByteZeroAndChecksum) {
    std::uint8_t body[22] = {};
    const std::uint8_t on[1] = {0x01};
    veltra_variable_init(kKey.data(), 0);
    veltra_device_control(0x134, on, 1, body, sizeof body, 0);
    veltra_variable_init(kKey.data(), 1);
    Bytes good(body, body + 16);
    good[2] = 0;
    good[3] = hx_ble_veltra_checksum(good.data(), 16);
    ASSERT_NE(veltra::gateway::keyless_frame_report(good), nullptr);
    const auto changed = [&good](std::size_t at, std::uint8_t value, bool sum_again) {
        Bytes frame = good;
        frame[at] = value;
        if (sum_again) frame[3] = hx_ble_veltra_checksum(frame.data(), 16);
        return frame;
    };
    const struct {
        const char *name;
        Bytes frame;
    } refused[] = {
        {"empty", {}},
        {"header only", Bytes(good.begin(), good.begin() + 4)},
        {"one byte short", Bytes(good.begin(), good.end() - 1)},
        {"one byte long",
         [&good] {
             Bytes longer = good;
             longer.push_back(0);
             return longer;
         }()},
        {"key byte not 0", changed(2, kKey[3], true)},
        {"checksum", changed(3, static_cast<std::uint8_t>(good[3] + 1), false)},
        {"payload changed", changed(5, 0x35, false)},
    };
    for (const auto &row : refused)
        EXPECT_EQ(veltra::gateway::keyless_frame_report(row.frame), nullptr) << row.name;
}

TEST(HeardLine, TheLineKeepsItsMembersAroundTheReplacedOne) {
    const std::vector<Heard> rows = heard_table();
    const auto line = [](const Bytes &data) {
        return R"({"time":"t","addr":"00:AA:01:00:00:42","addr_type":"public","rssi":-60,"data":")" +
               to_hex(data) + R"(","report":{}})";
    };
    const std::string head = R"({"time":"t","addr":"00:AA:01:00:00:42","addr_type":"public",)"
                             R"("rssi":-60,)";
    const HeardBytes command = heard_bytes(rows[0].data.data(), rows[0].data.size(), kKey);
    EXPECT_EQ(veltra::gateway::heard_line(line(rows[0].data), kKey),
              head + R"("frame":")" + to_hex(command.bytes) + R"(","report":{}})");
    EXPECT_EQ(veltra::gateway::heard_line(line(rows[5].data), kKey),
              head + R"("withheld":"configuration","report":{}})");
    EXPECT_EQ(veltra::gateway::heard_line(line(rows[8].data), kKey), line(rows[8].data));
    EXPECT_EQ(veltra::gateway::heard_line("not a line", kKey), "not a line");
}

} // namespace
