// Writes the btsnoop capture the tests decode, as `btmon -w` would have
// recorded it: usage `btsnoop_fixture FILE [DATALINK]` (2001 by default, or
// 1001 / 1002). The records, in order:
//   1. a controller appearing (monitor only)
//   2. an advertising report: device control in radio frame mode (C0:FF:EE:00:00:01)
//   3. the same report 100 ms later, as devices repeat themselves
//   4. a command complete event, which carries no advertisement
//   5. two reports in one event: an unrelated advertisement (a name and a
//      foreign company's data, 5C:F3:70:00:00:02) and scene control behind A5 5A
//   6. an extended advertising report: group control behind A5 5A (C0:FF:EE:00:00:03)
//   7. a record cut short, as when the capture was interrupted
#include "support/hex.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using veltra::test::Bytes;
using veltra::test::hex;

namespace {

// Scrambled with the network key 11223344; made by the tool and checked
// against the library by the encode tests' own round trips.
constexpr const char *kDeviceControlAd =
    "02011afffff0ff6db64368931dde128bbdbb09168d2ade42e7e5775b8b420c";
constexpr const char *kSceneControlAd =
    "02011afffff0ffa55a8c2153852a3007121122334411223344112233441122";
constexpr const char *kGroupControlAd =
    "02011afffff0ffa55a8c2153be42203241bb99334411223344112233441122";
// Complete local name "Thermo" and four bytes of company 0x0059.
constexpr const char *kUnrelatedAd = "0709 5468 6572 6d6f 07ff 5900 0102 0304";

// 2024-05-01T12:00:00Z in microseconds since year 0.
constexpr std::uint64_t kStart = 0x00e2f5164908b000ULL;

void put_be32(Bytes &out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_be64(Bytes &out, std::uint64_t v) {
    put_be32(out, static_cast<std::uint32_t>(v >> 32));
    put_be32(out, static_cast<std::uint32_t>(v));
}

Bytes address(const char *text) { // "C0:FF:EE:00:00:01" -> little-endian bytes
    Bytes be = hex(text);
    return Bytes(be.rbegin(), be.rend());
}

struct Report {
    const char *addr;
    const char *ad;
    std::int8_t rssi;
};

Bytes le_meta(std::uint8_t subevent, const Bytes &body) {
    Bytes event{0x3E, static_cast<std::uint8_t>(body.size() + 1), subevent};
    event.insert(event.end(), body.begin(), body.end());
    return event;
}

Bytes advertising_report(std::initializer_list<Report> reports) {
    Bytes body{static_cast<std::uint8_t>(reports.size())};
    for (const Report &r : reports) {
        const Bytes addr = address(r.addr);
        const Bytes ad = hex(r.ad);
        body.push_back(0x00); // connectable undirected
        body.push_back(0x00); // public address
        body.insert(body.end(), addr.begin(), addr.end());
        body.push_back(static_cast<std::uint8_t>(ad.size()));
        body.insert(body.end(), ad.begin(), ad.end());
        body.push_back(static_cast<std::uint8_t>(r.rssi));
    }
    return le_meta(0x02, body);
}

Bytes extended_report(const Report &r) {
    const Bytes addr = address(r.addr);
    const Bytes ad = hex(r.ad);
    Bytes body{1, 0x13, 0x00, 0x00}; // one report; legacy connectable; public
    body.insert(body.end(), addr.begin(), addr.end());
    body.insert(body.end(), {0x01, 0x00, 0xFF, 0x7F, static_cast<std::uint8_t>(r.rssi), 0x00, 0x00,
                             0x00, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(ad.size())});
    body.insert(body.end(), ad.begin(), ad.end());
    return le_meta(0x0D, body);
}

class Capture {
  public:
    explicit Capture(std::uint32_t datalink) : datalink_(datalink) {
        out_ = {'b', 't', 's', 'n', 'o', 'o', 'p', '\0'};
        put_be32(out_, 1);
        put_be32(out_, datalink);
    }

    // opcode: the monitor's (0 new index, 2 command, 3 event).
    void record(std::uint16_t opcode, const Bytes &packet, std::uint64_t at_ms,
                std::size_t keep = SIZE_MAX) {
        Bytes data = packet;
        std::uint32_t flags = opcode;
        if (datalink_ == 1002) {
            data.insert(data.begin(), opcode == 3 ? 0x04 : 0x01);
            flags = opcode == 3 ? 1 : 0;
        } else if (datalink_ == 1001) {
            flags = opcode == 3 ? 3 : 2;
        }
        put_be32(out_, static_cast<std::uint32_t>(data.size()));
        put_be32(out_, static_cast<std::uint32_t>(data.size()));
        put_be32(out_, flags);
        put_be32(out_, 0);
        put_be64(out_, kStart + at_ms * 1000);
        out_.insert(out_.end(), data.begin(),
                    data.begin() + static_cast<long>(std::min(keep, data.size())));
    }

    std::size_t size() const { return out_.size(); }
    const Bytes &bytes() const { return out_; }
    bool monitor() const { return datalink_ == 2001; }

  private:
    std::uint32_t datalink_;
    Bytes out_;
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: btsnoop_fixture FILE [2001|1001|1002]\n");
        return 2;
    }
    const std::uint32_t datalink = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 2001;
    Capture capture(datalink);
    if (capture.monitor()) {
        // New index: type primary, bus USB, address, name "hci0".
        capture.record(0, hex("00 01 00 00 00 00 00 00 68 63 69 30 00 00 00 00"), 0);
    }
    capture.record(3, advertising_report({{"C0:FF:EE:00:00:01", kDeviceControlAd, -60}}), 0);
    capture.record(3, advertising_report({{"C0:FF:EE:00:00:01", kDeviceControlAd, -61}}), 100);
    capture.record(3, hex("0e 04 01 06 20 00"),
                   150); // Command Complete, LE Set Advertising Parameters
    capture.record(3,
                   advertising_report({{"5C:F3:70:00:00:02", kUnrelatedAd, -80},
                                       {"C0:FF:EE:00:00:01", kSceneControlAd, -58}}),
                   250);
    capture.record(3, extended_report({"C0:FF:EE:00:00:03", kGroupControlAd, -70}), 1500);
    // The capture stops 10 bytes into the last record's 45.
    capture.record(3, advertising_report({{"C0:FF:EE:00:00:01", kDeviceControlAd, -60}}), 2000, 10);

    std::FILE *out = std::fopen(argv[1], "wb");
    if (out == nullptr ||
        std::fwrite(capture.bytes().data(), 1, capture.size(), out) != capture.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
