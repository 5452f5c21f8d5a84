// What the gateway reads before anything reaches the air: broker URLs and
// command messages, each row a case that must be taken or refused.
#include "gateway/broker_url.hpp"
#include "gateway/command_message.hpp"
#include "gateway/device_copies.hpp"
#include "gateway/topics.hpp"
#include "json_text.hpp"

#include <veltra/hxjson.h>

#include <gtest/gtest.h>

namespace {

using veltra::gateway::CommandDefaults;
using veltra::gateway::parse_broker_url;
using veltra::gateway::parse_command;

// A gateway started with a network key.
constexpr CommandDefaults kKeyed{.duration_ms = 1000, .plain = false, .key_known = true};

struct UrlRow {
    const char *text;
    bool tls;
    const char *user;
    const char *password;
    const char *host;
    int port;
};

TEST(BrokerUrl, TakesEveryForm) {
    const UrlRow rows[] = {
        {"mqtt://broker", false, "", "", "broker", 1883},
        {"mqtts://broker", true, "", "", "broker", 8883},
        {"mqtt://127.0.0.1:1999/", false, "", "", "127.0.0.1", 1999},
        {"mqtt://gw:s3cret@host:1884", false, "gw", "s3cret", "host", 1884},
        {"mqtt://gw@host", false, "gw", "", "host", 1883},
        {"mqtt://a%40b:p%3Aq%40@host", false, "a@b", "p:q@", "host", 1883},
        {"mqtts://[::1]:8884", true, "", "", "::1", 8884},
    };
    for (const UrlRow &row : rows) {
        SCOPED_TRACE(row.text);
        const auto url = parse_broker_url(row.text);
        ASSERT_TRUE(url) << url.error;
        EXPECT_EQ(url.value->tls, row.tls);
        EXPECT_EQ(url.value->user, row.user);
        EXPECT_EQ(url.value->password, row.password);
        EXPECT_EQ(url.value->host, row.host);
        EXPECT_EQ(url.value->port, row.port);
    }
}

TEST(BrokerUrl, RefusesBrokenOnesWithoutRepeatingThePassword) {
    const char *rows[] = {
        "tcp://host",
        "mqtt://",
        "mqtt://host:",
        "mqtt://host:0",
        "mqtt://host:99999",
        "mqtt://host/path",
        "mqtt://[::1",
        "mqtt://:hunter2@host",
        "mqtt://u:bad%zzhunter2@host",
    };
    for (const char *row : rows) {
        SCOPED_TRACE(row);
        const auto url = parse_broker_url(row);
        EXPECT_FALSE(url);
        EXPECT_EQ(url.error.find("hunter2"), std::string::npos) << url.error;
    }
}

TEST(BrokerUrl, DescriptionLeavesOutTheCredentials) {
    const auto url = parse_broker_url("mqtts://gw:hunter2@[::1]:8884");
    ASSERT_TRUE(url);
    EXPECT_EQ(describe(*url.value), "mqtts://[::1]:8884");
}

TEST(GatewayId, RefusesWhatWouldBreakTheTopicLayout) {
    for (const char *good : {"kitchen", "gw-1", "host.example.org", "A_b"}) {
        EXPECT_EQ(veltra::gateway::id_problem(good), "") << good;
    }
    for (const char *bad : {"", "all", "a/b", "a+", "#", "with space", "ümlaut"}) {
        EXPECT_NE(veltra::gateway::id_problem(bad), "") << bad;
    }
}

struct CommandRow {
    const char *label;
    std::string json;
    const char *error; // "" when taken; otherwise a part of the reason
};

TEST(CommandMessage, TakesAndRefusesLikeTheTool) {
    const CommandRow rows[] = {
        {"hex address and data", R"({"command":"device_control","addr":"0x0123","data":"01"})", ""},
        {"numbers for integers",
         R"({"command":"device_control","addr":291,"data":"0102","long_payload":1})", ""},
        {"address list as array", R"({"command":"bath_control","addrs":[1,"0x02",3],"data":"0a"})",
         ""},
        {"address list as text", R"({"command":"bath_control","addrs":"1,2","data":"0a"})", ""},
        {"gateway members",
         R"({"command":"device_control","addr":1,"id":"x","duration_ms":50,"mode":"a55a"})", ""},
        {"renamed option", R"({"command":"device_color_mode","addr":1,"color_mode":2,"data":"01"})",
         ""},
        {"not JSON", "{\"command\":", "not JSON"},
        {"trailing text", R"({"command":"device_control","addr":1} x)", "not JSON"},
        {"NUL inside", std::string("{\"command\":\"device_control\",\"addr\":1}\0{}", 40),
         "not JSON"},
        {"array", R"([1,2])", "JSON object"},
        {"no command", R"({"addr":1})", "no command"},
        {"command not a string", R"({"command":7})", "command must be a string"},
        {"unknown command", R"({"command":"self_destruct"})", "unknown command self_destruct"},
        {"unknown member", R"({"command":"device_control","addr":1,"adr":2})",
         "unknown member adr"},
        {"missing required", R"({"command":"device_control","data":"01"})", "addr is required"},
        {"address too large", R"({"command":"device_control","addr":65536})", "addr:"},
        // What the protocol cannot carry, refused as the tool refuses it.
        {"address above 12 bits", R"({"command":"device_control","addr":"0x1123"})",
         "expected 0 to 4095 (12 bits"},
        {"listed address above 12 bits",
         R"({"command":"query_all_device_status_v2","addrs":[257,4387],"query_code":1})",
         "0x1123 is out of range; expected 0 to 4095"},
        {"scene id above 24 bits", R"({"command":"scene_control","scene_id":16777216})",
         "expected 0 to 16777215 (24 bits"},
        {"group member outside the bitmap",
         R"({"command":"add_device_to_group_v2","group_id":1,"addrs":["0x0110","0x010f"]})",
         "0x010f has no bit in the group bitmap"},
        {"data beyond the short payload's room",
         R"({"command":"device_control","addr":1,"data":"000102030405060708090a"})",
         "at most 10 bytes fit a 12-byte payload"},
        {"length parameter is no member", R"({"command":"device_control","addr":1,"data_len":1})",
         "unknown member data_len"},
        {"negative", R"({"command":"device_control","addr":-1})", "whole number"},
        {"fraction", R"({"command":"device_control","addr":1.5})", "whole number"},
        {"bool for integer", R"({"command":"device_control","addr":true})", "number or a string"},
        {"data not hex", R"({"command":"device_control","addr":1,"data":"zz"})", "data:"},
        {"data as number", R"({"command":"device_control","addr":1,"data":1})", "string of hex"},
        {"data too long",
         R"({"command":"device_control","addr":1,"data":"00000000000000000000000000000000ff"})",
         "data:"},
        {"shared room",
         R"({"command":"bath_control","addrs":[1,2,3,4,5],"data":"0102030405060708"})", "share"},
        {"member twice", R"({"command":"device_control","addr":1,"addr":2})", "given twice"},
        {"id not a string", R"({"command":"device_control","addr":1,"id":5})",
         "id must be a string"},
        {"duration zero", R"({"command":"device_control","addr":1,"duration_ms":0})",
         "duration_ms"},
        {"duration too long", R"({"command":"device_control","addr":1,"duration_ms":600001})",
         "duration_ms"},
        {"unknown mode", R"({"command":"device_control","addr":1,"mode":"loud"})", "mode must be"},
        {"plain not a bool", R"({"command":"device_control","addr":1,"plain":1})",
         "plain must be true or false"},
        {"huge", "{\"command\":\"device_control\",\"id\":\"" + std::string(5000, 'x') + "\"}",
         "at most 4096"},
        {"deep nesting", std::string(2000, '[') + std::string(2000, ']'), "not JSON"},
        // The parser's strings end at a NUL: cut values must not get through.
        {"NUL in data", R"({"command":"device_control","addr":1,"data":"01\u0000ff"})", "\\u0000"},
        {"NUL in addr", R"({"command":"device_control","addr":"1\u00002"})", "\\u0000"},
        {"NUL in id", R"({"command":"device_control","addr":1,"id":"a\u0000b"})", "\\u0000"},
        {"NUL in command", R"({"command":"device_control\u0000x","addr":1})", "\\u0000"},
        {"NUL in mode", R"({"command":"device_control","addr":1,"mode":"radio\u0000"})", "\\u0000"},
        {"NUL in a member name", R"({"command":"device_control","addr":1,"data\u0000x":"01"})",
         "\\u0000"},
        {"NUL in a listed address",
         R"({"command":"bath_control","addrs":["1\u0000",2],"data":"0a"})", "\\u0000"},
        {"escaped backslash before u0000 is text",
         R"({"command":"device_control","addr":1,"id":"\\u0000"})", ""},
        {"expiry", R"({"command":"device_control","addr":1,"expires_ms":1766300000000})", ""},
        {"expiry not a number", R"({"command":"device_control","addr":1,"expires_ms":"soon"})",
         "expires_ms must be"},
        {"expiry negative", R"({"command":"device_control","addr":1,"expires_ms":-5})",
         "expires_ms must be"},
    };
    for (const CommandRow &row : rows) {
        SCOPED_TRACE(row.label);
        const auto message = parse_command(row.json, kKeyed);
        if (*row.error == '\0') {
            EXPECT_EQ(message.error, "");
            EXPECT_NE(message.command.entry, nullptr);
        } else {
            EXPECT_NE(message.error.find(row.error), std::string::npos) << message.error;
        }
    }
}

TEST(CommandMessage, RefusalKeepsTheIdAndCommandItGot) {
    const auto message =
        parse_command(R"({"id":"lamp-7","command":"device_control","addr":"x"})", kKeyed);
    EXPECT_NE(message.error, "");
    EXPECT_TRUE(message.command.has_id);
    EXPECT_EQ(message.command.id, "lamp-7");
    ASSERT_NE(message.command.entry, nullptr);
    EXPECT_EQ(message.command.entry->name, "device_control");
}

TEST(CommandMessage, DefaultsFillWhatIsNotGiven) {
    const auto message = parse_command(R"({"command":"device_control","addr":1})",
                                       {.duration_ms = 750, .plain = true, .key_known = true});
    ASSERT_EQ(message.error, "");
    EXPECT_EQ(message.command.duration_ms, 750U);
    EXPECT_FALSE(message.command.has_id);
    EXPECT_EQ(message.command.mode, "");
    EXPECT_TRUE(message.command.plain);
}

// Without a key, a frame scrambled with it is refused with how to give one,
// unless the message or the gateway asks for plain frames.
TEST(CommandMessage, ScramblingWithoutAKeyIsRefused) {
    const CommandDefaults keyless{.duration_ms = 1000, .plain = false, .key_known = false};
    const auto refused = parse_command(R"({"command":"device_control","addr":1})", keyless);
    EXPECT_NE(refused.error.find("scrambles with the network key"), std::string::npos);
    EXPECT_NE(refused.error.find("--key-file"), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find("\"plain\": true"), std::string::npos) << refused.error;

    const auto plain =
        parse_command(R"({"command":"device_control","addr":1,"plain":true})", keyless);
    EXPECT_EQ(plain.error, "");
    EXPECT_TRUE(plain.command.plain);
    EXPECT_EQ(parse_command(R"({"command":"device_control","addr":1})",
                            {.duration_ms = 1000, .plain = true, .key_known = false})
                  .error,
              "");
    const auto unplain = parse_command(R"({"command":"device_control","addr":1,"plain":false})",
                                       {.duration_ms = 1000, .plain = true, .key_known = false});
    EXPECT_NE(unplain.error.find("scrambles with the network key"), std::string::npos);
    // A discovery frame is scrambled with the white key, which every device knows.
    EXPECT_EQ(parse_command(R"({"command":"discover_device"})", keyless).error, "");
}

struct JsonRow {
    const char *label;
    std::string text;
    const char *quoted;
};

// Whatever is echoed, the outcome stays JSON a strict parser takes, and
// what was valid comes back the same.
TEST(JsonText, WritesValidUtf8JsonWhateverItIsGiven) {
    const JsonRow rows[] = {
        {"plain", "lamp 7", R"("lamp 7")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"controls", "a\nb\tc\x01\x1f\x7f", R"("a\nb\tc\u0001\u001f\u007f")"},
        {"NUL kept as an escape", std::string("a\0b", 3), R"("a\u0000b")"},
        {"valid UTF-8 kept", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x92\xA1",
         "\"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x92\xA1\""},
        {"C1 control escaped", "\xC2\x85", R"("\u0085")"},
        {"stray continuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"lone lead byte at the end", "a\xC3", "\"a\xEF\xBF\xBD\""},
        {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"past U+10FFFF", "\xF4\x90\x80\x80",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"bytes 0xfe 0xff", "\xfe\xff", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const JsonRow &row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(veltra::tool::json_string(row.text), row.quoted);
        const std::string object = veltra::tool::JsonText()
                                       .string(row.text, row.text)
                                       .number("n", -3)
                                       .boolean("b", true)
                                       .raw("r", "null")
                                       .done();
        const char *end = nullptr;
        HXJSON *tree = HXJSON_ParseWithOpts(object.c_str(), &end, 1);
        EXPECT_NE(tree, nullptr) << object;
        HXJSON_Delete(tree);
    }
}

// The retained copy per advertiser: on change, again when due, cleared when
// quiet, and never more advertisers than the bound.
TEST(DeviceCopies, PublishOnChangeRefreshForgetAndBound) {
    using veltra::gateway::DeviceCopies;
    DeviceCopies copies({.retain_every_s = 10, .forget_after_s = 60, .limit = 2});
    std::vector<std::string> cleared;
    const auto line = [](const char *time, const char *data) {
        return std::string(R"({"time":")") + time + R"(","rssi":-50,"data":")" + data + "\"}";
    };
    EXPECT_TRUE(copies.heard("A", line("t0", "01"), 0, cleared)) << "first heard";
    EXPECT_FALSE(copies.heard("A", line("t1", "01"), 1000, cleared)) << "same state";
    EXPECT_TRUE(copies.heard("A", line("t2", "02"), 2000, cleared)) << "changed";
    EXPECT_FALSE(copies.heard("A", line("t3", "02"), 11000, cleared)) << "not due yet";
    EXPECT_TRUE(copies.heard("A", line("t4", "02"), 12000, cleared)) << "due again";
    EXPECT_TRUE(copies.heard("B", line("t5", "01"), 13000, cleared));
    EXPECT_TRUE(cleared.empty());
    EXPECT_TRUE(copies.heard("C", line("t6", "01"), 14000, cleared)) << "past the bound";
    EXPECT_EQ(cleared, std::vector<std::string>{"A"}) << "the one heard longest ago makes room";
    EXPECT_TRUE(copies.forget(70000).empty());
    EXPECT_EQ(copies.forget(73000), std::vector<std::string>{"B"});
    EXPECT_EQ(copies.forget(74000), std::vector<std::string>{"C"});
    EXPECT_TRUE(copies.heard("B", line("t7", "01"), 75000, cleared)) << "heard again after";
}

} // namespace
