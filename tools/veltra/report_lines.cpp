/*
 * Turns the manufacturer data in one advertisement into JSON lines, handing each to the caller's
 * callback with the advertiser's address. Structures that do not decode are dropped unless all was
 * asked for.
 */
#include "report_lines.hpp"

#include "decode.hpp"
#include "hex.hpp"
#include "time_text.hpp"

#include <cstdio>

namespace veltra::tool {

std::string address_text(const std::uint8_t *addr) {
    // Six pairs of digits, five colons and the terminating zero: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", addr[5], addr[4], addr[3],
                  addr[2], addr[1], addr[0]);
    return text;
}

void ReportLines::take(const Advertisement &adv, std::int64_t unix_us, const Emit &emit) {
    for_each_manufacturer_data(
        adv.data, adv.data_len, [&](const std::uint8_t *data, std::size_t len) {
            const Report report = decode_manufacturer(data, len);
            if (report == nullptr && !all_) return;
            // Address, address type and data make the key; RSSI stays out, so the same data heard
            // at another strength is still a repeat.
            std::string key(reinterpret_cast<const char *>(adv.addr), 6);
            key.push_back(static_cast<char>(adv.addr_type));
            key.append(reinterpret_cast<const char *>(data), len);
            if (dedup_.repeats(key, unix_us)) return;
            dedup_.printed(key, unix_us);
            const std::string addr = address_text(adv.addr);
            emit(addr, "{\"time\":\"" + iso_time_utc(unix_us) + "\",\"addr\":\"" + addr +
                           "\",\"rssi\":" + std::to_string(adv.rssi) + ",\"data\":\"" +
                           to_hex(data, len) + "\",\"report\":" + report_or_null(report) + "}");
        });
}

} // namespace veltra::tool
