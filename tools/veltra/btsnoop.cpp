#include "btsnoop.hpp"

#include "decode.hpp"
#include "report_lines.hpp"
#include "streams.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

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

constexpr std::uint8_t kLeMetaEvent = 0x3E;
constexpr std::uint8_t kAdvertisingReport = 0x02;
constexpr std::uint8_t kExtendedAdvertisingReport = 0x0D;

// Microseconds from the btsnoop epoch (year 0) to 1970-01-01.
constexpr std::int64_t kUnixEpoch = 0x00dcddb30f2f8000LL;

std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

std::uint64_t be64(const std::uint8_t *p) {
    return std::uint64_t{be32(p)} << 32 | std::uint64_t{be32(p + 4)};
}

// Every read of an event goes through this: a take that would pass the end
// gives NULL instead.
class Pull {
  public:
    Pull(const std::uint8_t *data, std::size_t len) : data_(data), left_(len) {}

    const std::uint8_t *take(std::size_t n) {
        if (n > left_) return nullptr;
        const std::uint8_t *p = data_;
        data_ += n;
        left_ -= n;
        return p;
    }
    std::optional<std::uint8_t> u8() {
        const std::uint8_t *p = take(1);
        return p != nullptr ? std::optional<std::uint8_t>(*p) : std::nullopt;
    }

  private:
    const std::uint8_t *data_;
    std::size_t left_;
};

// Capture time to Unix time.
std::int64_t unix_us(std::int64_t btsnoop_us) {
    return btsnoop_us - kUnixEpoch;
}

class CaptureDecoder {
  public:
    CaptureDecoder(const CaptureOptions &options, std::FILE *out)
        : out_(out), lines_(options.dedup_ms, options.all) {}

    // The problem with one HCI event, or empty.
    std::string event(const std::uint8_t *packet, std::size_t len, std::int64_t time) {
        Pull pull(packet, len);
        const auto code = pull.u8();
        const auto param_len = pull.u8();
        if (!code || !param_len) return "HCI event shorter than its 2-byte header";
        const std::uint8_t *params = pull.take(*param_len);
        if (params == nullptr) return "HCI event parameters run past the record";
        if (*code != kLeMetaEvent || *param_len == 0) return {};
        Pull meta(params + 1, *param_len - 1U);
        if (params[0] == kAdvertisingReport) return reports(meta, false, time);
        if (params[0] == kExtendedAdvertisingReport) return reports(meta, true, time);
        return {};
    }

  private:
    std::string reports(Pull &pull, bool extended, std::int64_t time) {
        const auto count = pull.u8();
        if (!count) return "advertising report without a report count";
        for (unsigned i = 0; i < *count; ++i) {
            std::optional<Advertisement> adv =
                extended ? extended_report(pull) : legacy_report(pull);
            if (!adv) return "advertising report " + std::to_string(i + 1) + " runs past the event";
            show(*adv, time);
        }
        return {};
    }

    static std::optional<Advertisement> legacy_report(Pull &pull) {
        Advertisement adv{};
        const std::uint8_t *head = pull.take(8); // event type, address type, address
        const auto data_len = pull.u8();
        if (head == nullptr || !data_len) return std::nullopt;
        adv.addr_type = head[1];
        adv.addr = head + 2;
        adv.data = pull.take(*data_len);
        adv.data_len = *data_len;
        const auto rssi = pull.u8();
        if (adv.data == nullptr || !rssi) return std::nullopt;
        adv.rssi = static_cast<std::int8_t>(*rssi);
        return adv;
    }

    // Event type (2), address type, address (6), primary and secondary PHY,
    // SID, TX power, RSSI, periodic interval (2), direct address type and
    // address (7), data length, data.
    static std::optional<Advertisement> extended_report(Pull &pull) {
        Advertisement adv{};
        const std::uint8_t *head = pull.take(23);
        const auto data_len = pull.u8();
        if (head == nullptr || !data_len) return std::nullopt;
        adv.addr_type = head[2];
        adv.addr = head + 3;
        adv.rssi = static_cast<std::int8_t>(head[13]);
        adv.data = pull.take(*data_len);
        adv.data_len = *data_len;
        if (adv.data == nullptr) return std::nullopt;
        return adv;
    }

    void show(const Advertisement &adv, std::int64_t time) {
        lines_.take(adv, unix_us(time), [this](const std::string &, const std::string &line) {
            std::fprintf(out_, "%s\n", line.c_str());
        });
    }

    std::FILE *out_;
    ReportLines lines_;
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

    CaptureDecoder decoder(options, results);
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
