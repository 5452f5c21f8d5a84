// A discovery request's line loses the device's own key, in its report and
// in its bytes, and nothing else; other lines pass unchanged.
#include "device_key.hpp"

#include <gtest/gtest.h>

namespace veltra::tool {
namespace {

TEST(DeviceKey, OnlyADiscoveryRequestLosesItsKeyAndItsBytes) {
    // This ends right after "report":, so each row using it adds the report and the brace that
    // closes the line.
    const std::string head = R"({"time":"t","addr":"00:AA:01:00:00:42","rssi":-40,"report":)";
    struct Row {
        const char *name;
        std::string in;
        std::string out;
    };
    // Each expected line is exact text: the key goes together with its comma, and the members
    // around it keep their order. In the second row the whole "data" member goes as well, since
    // its bytes contain the same 9091920a. State reports keep their data, and a "key" outside the
    // report of a line with type 3 stays, so neither member is removed by its name alone.
    const Row rows[] = {
        {"discovery request",
         head + R"({"type":1,"subType":0,"did":"d1d2d3d4d5e1","devType":258,"key":"909192e1",)"
                R"("protocol":2,"cnt":7}})",
         head + R"({"type":1,"subType":0,"did":"d1d2d3d4d5e1","devType":258,"protocol":2,)"
                R"("cnt":7}})"},
        {"discovery request with its bytes",
         R"({"time":"t","data":"f0ffa55a4ea2e8ead1d2d3d4d50a02019091920a070000000000","report":)"
         R"({"type":1,"subType":0,"did":"d1d2d3d4d50a","key":"9091920a","cnt":7}})",
         R"({"time":"t","report":{"type":1,"subType":0,"did":"d1d2d3d4d50a","cnt":7}})"},
        {"state report with its bytes", R"({"data":"f0ff01","report":{"type":3,"addr":308}})",
         R"({"data":"f0ff01","report":{"type":3,"addr":308}})"},
        {"state report", head + R"({"type":3,"subType":0,"addr":308,"command":"0164"}})",
         head + R"({"type":3,"subType":0,"addr":308,"command":"0164"}})"},
        {"no report", head + "null}", head + "null}"},
        {"a key member elsewhere", R"({"key":"x","report":{"type":3}})",
         R"({"key":"x","report":{"type":3}})"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(without_device_key(row.in), row.out) << row.name;
}

} // namespace
} // namespace veltra::tool
