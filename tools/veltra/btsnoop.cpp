#include "btsnoop.hpp"

#include "decode.hpp"
#include "events.hpp"
#include "streams.hpp"
#include "time_text.hpp"

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>

namespace veltra::tool {

namespace {

constexpr std::uint8_t kMagic[8] = {'b', 't', 's', 'n', 'o', 'o', 'p', '\0'};
constexpr std::size_t kFileHeader = 16;
constexpr std::size_t kRecordHeader = 24;
// Far above any HCI packet; a larger length means the file is damaged.
constexpr std::uint32_t kMaxRecord = 1U << 20;

constexpr std::uint32_t kDatalinkH1 = 1001;
constexpr std::uint32_t kDatalinkH4 = 1002;
constexpr std::uint32_t kDatalinkMonitor = 2001;
constexpr std::uint32_t kMonitorEvent = 3; // monitor opcode in the low flag bits
constexpr std::uint32_t kH1EventFlags = 3; // received, command or event
constexpr std::uint8_t kH4Event = 0x04;

// The protocol's company identifier, 0xFFF0, as it leads manufacturer data.
bool ours(const std::uint8_t *data, std::size_t len) {
    return len >= 2 && data[0] == 0xF0 && data[1] == 0xFF;
}

// Microseconds from the btsnoop epoch (year 0) to 1970-01-01.
constexpr std::int64_t kUnixEpoch = 0x00dcddb30f2f8000LL;

std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

std::uint64_t be64(const std::uint8_t *p) {
    return std::uint64_t{be32(p)} << 32 | std::uint64_t{be32(p + 4)};
}

std::string iso_time(std::int64_t btsnoop_us) {
    return iso_time_utc(btsnoop_us - kUnixEpoch);
}

std::string address_text(const std::uint8_t *addr) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", addr[5], addr[4], addr[3],
                  addr[2], addr[1], addr[0]);
    return text;
}

std::string address_type(std::uint8_t type) {
    switch (type) {
    case 0:
        return "public";
    case 1:
        return "random";
    case 2:
        return "public identity";
    case 3:
        return "random identity";
    case 0xFF:
        return "anonymous";
    default:
        return std::to_string(type);
    }
}

// Remembers what was printed within the window, and nothing older.
class Dedup {
  public:
    explicit Dedup(std::uint64_t window_ms)
        : window_us_(static_cast<std::int64_t>(window_ms) * 1000) {}

    bool repeats(const std::string &key, std::int64_t now) {
        if (window_us_ == 0) return false;
        while (!order_.empty() && now - order_.front().first >= window_us_) {
            const auto found = printed_.find(order_.front().second);
            if (found != printed_.end() && found->second == order_.front().first) {
                printed_.erase(found);
            }
            order_.pop_front();
        }
        const auto found = printed_.find(key);
        return found != printed_.end() && now - found->second < window_us_;
    }

    void printed(const std::string &key, std::int64_t now) {
        if (window_us_ == 0) return;
        printed_[key] = now;
        order_.emplace_back(now, key);
    }

  private:
    std::int64_t window_us_;
    std::unordered_map<std::string, std::int64_t> printed_;
    std::deque<std::pair<std::int64_t, std::string>> order_;
};

// One line per report on out.
ReportPrinter::Emit print_to(std::FILE *out) {
    return [out](const std::string &, const std::string &line) {
        std::fprintf(out, "%s\n", line.c_str());
    };
}

class CaptureDecoder {
  public:
    CaptureDecoder(const CaptureOptions &options, ReportPrinter::Emit emit)
        : options_(options), emit_(std::move(emit)), dedup_(options.dedup_ms) {}

    // The problem with one HCI event, or empty.
    std::string event(const std::uint8_t *packet, std::size_t len, std::int64_t time) {
        if (len < 2) return "HCI event shorter than its 2-byte header";
        if (packet[1] > len - 2) return "HCI event parameters run past the record";
        hci::Event parsed;
        return hci::parse_event(packet, len, parsed,
                                [&](const hci::Report &report) { show(report, time); });
    }

    void show(const hci::Report &adv, std::int64_t time) {
        for_each_manufacturer_data(
            adv.data, adv.data_len, [&](const std::uint8_t *data, std::size_t len) {
                const Report report = decode_manufacturer(data, len);
                if (report == nullptr && !options_.all) return;
                if (!options_.any_company && !ours(data, len)) return;
                std::string key(reinterpret_cast<const char *>(adv.addr.data()), 6);
                key.push_back(static_cast<char>(adv.addr_type));
                key.append(reinterpret_cast<const char *>(data), len);
                if (dedup_.repeats(key, time)) return;
                dedup_.printed(key, time);
                const std::string addr = address_text(adv.addr.data());
                emit_(addr, "{\"time\":\"" + iso_time(time) + "\",\"addr\":\"" + addr +
                                "\",\"addr_type\":\"" + address_type(adv.addr_type) +
                                "\",\"rssi\":" + std::to_string(adv.rssi) + ",\"data\":\"" +
                                to_hex(data, len) + "\",\"report\":" + report_or_null(report) +
                                "}");
            });
    }

  private:
    const CaptureOptions &options_;
    ReportPrinter::Emit emit_;
    Dedup dedup_;
};

// The HCI event a record carries, if it carries one.
std::optional<std::pair<const std::uint8_t *, std::size_t>>
event_of(std::uint32_t datalink, std::uint32_t flags, const Bytes &data) {
    switch (datalink) {
    case kDatalinkMonitor:
        if ((flags & 0xFFFF) == kMonitorEvent) return std::make_pair(data.data(), data.size());
        break;
    case kDatalinkH1:
        if ((flags & kH1EventFlags) == kH1EventFlags)
            return std::make_pair(data.data(), data.size());
        break;
    case kDatalinkH4:
        if (!data.empty() && data[0] == kH4Event)
            return std::make_pair(data.data() + 1, data.size() - 1);
        break;
    default:
        break;
    }
    return std::nullopt;
}

std::size_t read_up_to(std::FILE *in, std::uint8_t *buf, std::size_t n) {
    return std::fread(buf, 1, n, in);
}

} // namespace

struct ReportPrinter::Impl {
    Impl(const CaptureOptions &options, Emit emit) : decoder(options, std::move(emit)) {}
    CaptureDecoder decoder;
};

ReportPrinter::ReportPrinter(const CaptureOptions &options, std::FILE *out)
    : ReportPrinter(options, print_to(out)) {}
ReportPrinter::ReportPrinter(const CaptureOptions &options, Emit emit)
    : impl_(std::make_unique<Impl>(options, std::move(emit))) {}
ReportPrinter::~ReportPrinter() = default;

void ReportPrinter::print(const hci::Report &report, std::int64_t time) {
    impl_->decoder.show(report, time);
}

int decode_capture(const CaptureOptions &options, std::FILE *results) {
    const bool from_stdin = options.path == "-";
    std::FILE *in = from_stdin ? stdin : std::fopen(options.path.c_str(), "rb");
    const std::string name = from_stdin ? "standard input" : options.path;
    if (in == nullptr) {
        complain("cannot open " + name + ": " + std::strerror(errno));
        return 1;
    }
    const auto fail = [&](std::uint64_t offset, const std::string &what) {
        std::fflush(results);
        complain(
            name + ": " +
            (offset == 0 ? std::string("offset 0") : "record at offset " + std::to_string(offset)) +
            ": " + what);
        if (!from_stdin) std::fclose(in);
        return 1;
    };

    std::uint8_t header[kFileHeader];
    const std::size_t got = read_up_to(in, header, sizeof header);
    if (got < sizeof header || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        return fail(0, "not a btsnoop capture (expected the 16-byte header \"btsnoop\\0\", "
                       "version 1, datalink)");
    }
    const std::uint32_t version = be32(header + 8);
    const std::uint32_t datalink = be32(header + 12);
    if (version != 1) return fail(0, "btsnoop version " + std::to_string(version) + "; expected 1");
    if (datalink != kDatalinkMonitor && datalink != kDatalinkH1 && datalink != kDatalinkH4) {
        return fail(0, "datalink " + std::to_string(datalink) +
                           "; expected 2001 (Linux monitor), 1001 (H1) or 1002 (H4)");
    }

    CaptureDecoder decoder(options, print_to(results));
    Bytes data;
    std::uint64_t offset = kFileHeader;
    while (true) {
        std::uint8_t record[kRecordHeader];
        const std::size_t head = read_up_to(in, record, sizeof record);
        if (head == 0) break;
        if (head < sizeof record) {
            return fail(offset, "truncated: the record header has " + std::to_string(head) +
                                    " of its 24 bytes");
        }
        const std::uint32_t original = be32(record);
        const std::uint32_t included = be32(record + 4);
        const std::uint32_t flags = be32(record + 8);
        const auto time = static_cast<std::int64_t>(be64(record + 16));
        if (included > original || included > kMaxRecord) {
            return fail(offset, "corrupt: included length " + std::to_string(included) +
                                    " with original length " + std::to_string(original));
        }
        data.resize(included);
        const std::size_t body = read_up_to(in, data.data(), included);
        if (body < included) {
            return fail(offset, "truncated: the record has " + std::to_string(body) + " of its " +
                                    std::to_string(included) + " data bytes");
        }
        if (const auto event = event_of(datalink, flags, data)) {
            const std::string problem = decoder.event(event->first, event->second, time);
            if (!problem.empty()) return fail(offset, "corrupt: " + problem);
        }
        offset += kRecordHeader + included;
    }
    if (!from_stdin) std::fclose(in);
    return 0;
}

} // namespace veltra::tool
