/*
 * Walks advertising structures, picks out manufacturer data and passes it to the library.
 * for_each_ad_structure alone steps over the length bytes; the other walks build on it.
 */
#include "manufacturer_data.hpp"

#include <algorithm>
#include <cstdlib>

namespace veltra::tool {

void FreeReport::operator()(char *text) const {
    std::free(text);
}

Report decode_manufacturer(const std::uint8_t *data, std::size_t len, bool any_company) {
    if (len < 2 || len > 255) return Report{};
    // The identifier is little-endian: bytes F0 FF give 0xFFF0.
    if (!any_company && (data[0] | data[1] << 8) != kCompanyId) return Report{};
    Report report{veltra_upload_parse(data, static_cast<int>(len))};
    return report;
}

void for_each_ad_structure(const std::uint8_t *ad, std::size_t len,
                           const std::function<void(const AdStructure &)> &visit) {
    for (std::size_t at = 0; at < len;) {
        const std::size_t claimed = ad[at];
        if (claimed == 0) break;
        // A structure cut short keeps its claimed length beside the real one: claiming 9 with 4
        // bytes left gives size 4, and the walk ends.
        const std::size_t size = std::min(claimed, len - at - 1);
        visit({at, claimed, ad + at + 1, size});
        at += 1 + size;
    }
}

void for_each_manufacturer_data(
    const std::uint8_t *ad, std::size_t len,
    const std::function<void(const std::uint8_t *, std::size_t)> &visit) {
    for_each_ad_structure(ad, len, [&](const AdStructure &s) {
        if (s.size > 0 && s.body[0] == kManufacturerSpecific) visit(s.body + 1, s.size - 1);
    });
}

// Skips a leading total length only when that alone makes manufacturer data appear. For 05 04 FF
// F0 FF 01, reading from 0 finds type 04, from 1 type FF, so the result is 1.
std::size_t advertising_data_start(const std::uint8_t *input, std::size_t len) {
    if (len < 2 || input[0] != len - 1) return 0;
    const auto holds_manufacturer_data = [](const std::uint8_t *ad, std::size_t n) {
        bool found = false;
        for_each_manufacturer_data(ad, n,
                                   [&found](const std::uint8_t *, std::size_t) { found = true; });
        return found;
    };
    return !holds_manufacturer_data(input, len) && holds_manufacturer_data(input + 1, len - 1) ? 1
                                                                                               : 0;
}

std::string report_or_null(const Report &report) {
    return report != nullptr ? std::string(report.get()) : std::string("null");
}

} // namespace veltra::tool
