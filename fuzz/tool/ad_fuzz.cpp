// Raw advertising data through the walker: every structure it hands over
// lies inside the data, starts where the one before it ended, and is
// manufacturer data; only this protocol's company is decoded unless any
// company is asked for, and every report is JSON.
#include "tool_harness.hpp"

#include "decode.hpp"

#include <cstdint>

using namespace veltra::harness;
using namespace veltra::tool;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return start_decoding();
}

// Input: the advertising data; its first byte also picks any_company.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const bool any_company = (data[0] & 0x80) != 0;
    // A copy of exactly the data's size, so a read past its end is caught.
    const Bytes ad(data, data + size);
    std::size_t at = 0;
    for_each_manufacturer_data(ad.data(), ad.size(), [&](const std::uint8_t *p, std::size_t n) {
        require(p >= ad.data() + at + 2 && p + n <= ad.data() + ad.size(),
                "a structure outside the data, or before the last one's end");
        require(p[-1] == 0xFF, "a structure that is no manufacturer data");
        at = static_cast<std::size_t>(p + n - ad.data());
        const Report report = decode_manufacturer(p, n, any_company);
        if (report == nullptr) return;
        require(any_company || (n >= 2 && p[0] == 0xF0 && p[1] == 0xFF),
                "another company's data decoded");
        check_report(report.get());
    });
    return 0;
}
