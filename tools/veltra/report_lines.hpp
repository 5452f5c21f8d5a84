// Advertisements heard to report lines: every manufacturer-specific
// structure the library decodes becomes one JSON object (time, advertiser
// address, RSSI, data, report), with repeats within a window dropped. decode
// --btsnoop prints them; the gateway publishes them.
#pragma once

#include "dedup.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace veltra::tool {

struct Advertisement {
    std::uint8_t addr_type;
    const std::uint8_t *addr; // 6 bytes, least significant first
    const std::uint8_t *data;
    std::size_t data_len;
    std::int8_t rssi;
};

// AA:BB:CC:DD:EE:FF, most significant first, as BlueZ shows addresses.
std::string address_text(const std::uint8_t *addr);

class ReportLines {
  public:
    // addr: the advertiser's address text; line: the JSON object, no newline.
    using Emit = std::function<void(const std::string &addr, const std::string &line)>;

    // all: also a line (report null) for structures the library rejects.
    ReportLines(std::uint64_t dedup_ms, bool all) : dedup_(dedup_ms), all_(all) {}

    void take(const Advertisement &adv, std::int64_t unix_us, const Emit &emit);

  private:
    Dedup dedup_;
    bool all_;
};

} // namespace veltra::tool
