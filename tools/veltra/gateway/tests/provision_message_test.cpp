// Provisioning requests as the gateway reads them from MQTT, before anything
// reaches the air: each row a request taken with its values, or refused with
// the reason a sender can act on.
#include "gateway/provision_message.hpp"

#include <gtest/gtest.h>

namespace {

using veltra::gateway::parse_provision_request;
using veltra::gateway::ProvisionRequest;
using Kind = ProvisionRequest::Kind;

// Each row is parsed on its own and only its error text is compared; the values a taken request
// carries are the next test's business. Limits are probed on both sides where it matters: 600000
// ms of listening is taken and 600001 refused, address 0x0FFF is taken and 0x1000 refused.
TEST(ProvisionMessage, TakesWhatIsWellFormedAndSaysWhyItRefusesTheRest) {
    struct Row {
        const char *name;
        Kind kind;
        std::string payload;
        std::string error; // empty: taken
    };
    // The expected errors are whole texts, so rewording a message in the parser means changing its
    // row here too. In the last row the size follows from the pieces: 7 characters before the id,
    // 5000 of id and 2 after it make the 5009 bytes the error names, above the 4096 that are read.
    const Row rows[] = {
        {"listen, defaults", Kind::listen, "{}", ""},
        {"listen, bounded time", Kind::listen, R"({"id":"l","listen_ms":600000})", ""},
        {"listen too long", Kind::listen, R"({"listen_ms":600001})",
         "listen_ms must be a whole number from 1 to 600000"},
        {"listen for no time", Kind::listen, R"({"listen_ms":0})",
         "listen_ms must be a whole number from 1 to 600000"},
        {"listen, fractional", Kind::listen, R"({"listen_ms":1.5})",
         "listen_ms must be a whole number from 1 to 600000"},
        {"listen takes no did", Kind::listen, R"({"did":"d1d2d3d4d5d6"})",
         "unknown member did for provision/request; it takes id and listen_ms"},
        {"configure by address", Kind::configure,
         R"({"did":"D1D2D3D4D5D6","addr":"0x0FFF","confirm_ms":60000,"survey_ms":0})", ""},
        {"configure next free", Kind::configure,
         R"({"did":"d1d2d3d4d5d6","next_free":true,"addr_range":"0x0101-0x01FF"})", ""},
        {"no did", Kind::configure, R"({"addr":5})",
         "did is required: the identifier the device asked to join with"},
        {"short did", Kind::configure, R"({"did":"d1d2d3d4d5","addr":5})",
         "did must be the device's 6-byte identifier in hex"},
        {"no address", Kind::configure, R"({"did":"d1d2d3d4d5d6"})",
         "give addr or \"next_free\": true, one of them"},
        {"address 0", Kind::configure, R"({"did":"d1d2d3d4d5d6","addr":0})",
         "addr must be an address from 1 to 4095 (0x0FFF)"},
        {"address above 12 bits", Kind::configure, R"({"did":"d1d2d3d4d5d6","addr":"0x1000"})",
         "addr must be an address from 1 to 4095 (0x0FFF)"},
        {"negative address", Kind::configure, R"({"did":"d1d2d3d4d5d6","addr":-1})",
         "addr must be an address from 1 to 4095 (0x0FFF)"},
        {"next_free false", Kind::configure, R"({"did":"d1d2d3d4d5d6","next_free":false})",
         "next_free must be true, or left out"},
        {"range without next_free", Kind::configure,
         R"({"did":"d1d2d3d4d5d6","addr":5,"addr_range":"1-9"})", "addr_range goes with next_free"},
        {"range upside down", Kind::configure,
         R"({"did":"d1d2d3d4d5d6","next_free":true,"addr_range":"9-1"})",
         "addr_range: FIRST is above LAST"},
        {"confirm forever", Kind::configure,
         R"({"did":"d1d2d3d4d5d6","addr":5,"confirm_ms":60001})",
         "confirm_ms must be a whole number from 1 to 60000"},
        {"a key offered", Kind::configure,
         R"({"did":"d1d2d3d4d5d6","addr":5,"dev_key":"01020304"})",
         "unknown member dev_key for provision/configure; it takes id, did, addr or next_free "
         "with addr_range, confirm_ms and survey_ms"},
        {"twice", Kind::configure, R"({"did":"d1d2d3d4d5d6","addr":5,"addr":6})",
         "member addr given twice"},
        {"id not text", Kind::configure, R"({"id":7,"did":"d1d2d3d4d5d6","addr":5})",
         "id must be a string"},
        {"not JSON", Kind::configure, "{\"did\":", "not JSON"},
        {"an array", Kind::listen, "[]", "expected a JSON object"},
        {"NUL in the did", Kind::configure, R"({"did":"d1d2d3d4d5d6\u0000ff","addr":5})",
         "a string holds \\u0000, which no member may"},
        {"too long", Kind::listen, R"({"id":")" + std::string(5000, 'x') + R"("})",
         "message of 5009 bytes; at most 4096 are read"},
    };
    for (const Row &row : rows) {
        // The trace puts the row's name on a failure, and because EXPECT does not end the test,
        // one run shows every row that fails.
        SCOPED_TRACE(row.name);
        const auto message = parse_provision_request(row.payload, row.kind);
        EXPECT_EQ(message.error, row.error);
    }
}

TEST(ProvisionMessage, CarriesTheValuesItTook) {
    // Only the id is given, so listen_ms must come back as the default of 30000, while has_id
    // records that the sender named the request.
    const auto listen = parse_provision_request(R"({"id":"l"})", Kind::listen);
    EXPECT_EQ(listen.request.listen_ms, 30000U);
    EXPECT_EQ(listen.request.id, "l");
    EXPECT_TRUE(listen.request.has_id);

    // The identifier is sent in upper case and must come back in lower case, and the address is
    // sent as hex text and must come back as a number, 0x0141 or 321.
    const auto by_addr = parse_provision_request(
        R"({"did":"D1D2D3D4D5D6","addr":"0x0141","confirm_ms":500,"survey_ms":0})",
        Kind::configure);
    // ASSERT ends the test on a refusal, since checking the values below would then only bury the
    // reason.
    ASSERT_EQ(by_addr.error, "");
    EXPECT_EQ(by_addr.request.did, "d1d2d3d4d5d6") << "compared with heard identifiers";
    EXPECT_EQ(by_addr.request.addr, 0x0141);
    EXPECT_EQ(by_addr.request.confirm_ms, 500U);
    // Zero is a value of its own for survey_ms and must survive as sent, whereas confirm_ms starts
    // at 1.
    EXPECT_EQ(by_addr.request.survey_ms, 0U);
    EXPECT_FALSE(by_addr.request.has_id);

    const auto next = parse_provision_request(
        R"({"id":"n","did":"d1d2d3d4d5d6","next_free":true,"addr_range":"0x0101-0x01FF"})",
        Kind::configure);
    ASSERT_EQ(next.error, "");
    // Zero can stand for the next free address because a request that gives addr 0 itself is
    // refused, as the table above checks.
    EXPECT_EQ(next.request.addr, 0) << "0: the next free address";
    // The range text is split at its dash into both ends, here 257 and 511.
    EXPECT_EQ(next.request.range.first, 0x0101);
    EXPECT_EQ(next.request.range.last, 0x01FF);

    // A refusal still names the request by its id.
    EXPECT_EQ(parse_provision_request(R"({"id":"bad","listen_ms":0})", Kind::listen).request.id,
              "bad");
}

} // namespace
