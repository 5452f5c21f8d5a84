/*
 * Reads a btsnoop capture record by record and prints the manufacturer data in its advertising
 * reports as JSON lines. read_capture_reports checks the file header and record lengths, event_of
 * picks out the records that hold HCI events, and event_reports passes their advertising reports
 * to a visitor. CaptureDecoder is the visitor's usual target: it decodes, drops repeats and emits
 * lines, and its dedup state lasts as long as the object. ReportPrinter puts live reports through
 * the same decoder.
 */
#include "btsnoop.hpp"

#include "capture_time.hpp"
#include "decode.hpp"
#include "dedup.hpp"
#include "events.hpp"
#include "json_text.hpp"
#include "streams.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <utility>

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
// Both bits must be set, so a record with flags 1 or 2 is passed over.
constexpr std::uint32_t kH1EventFlags = 3; // received, command or event
constexpr std::uint8_t kH4Event = 0x04;

// Each byte is widened before the shift, because a plain byte would be promoted to int and a high
// bit moved by 24 would land in its sign. Bytes 00 00 03 E9 give 1001.
std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

std::uint64_t be64(const std::uint8_t *p) {
    return std::uint64_t{be32(p)} << 32 | std::uint64_t{be32(p + 4)};
}

// One line per report on out, until writing to it fails.
ReportPrinter::Emit print_to(std::FILE *out) {
    // The lambda keeps the pointer, not the stream, so the file must stay open for as long as the
    // emitter is used.
    return [out](const std::string &, const std::string &line) {
        if (std::ferror(out) == 0) std::fprintf(out, "%s\n", line.c_str());
    };
}

// The problem with one HCI event, or empty; its advertising reports go to each.
std::string event_reports(const std::uint8_t *packet, std::size_t len, std::uint64_t time,
                          const CaptureVisitor &each, bool &more) {
    // This check must come first: it makes packet[1] readable and keeps len - 2 below from
    // wrapping around.
    if (len < 2) return "HCI event shorter than its 2-byte header";
    // A length byte of 10 in an 11-byte packet fails, as just 9 bytes follow the header. Extra
    // bytes after the parameters are accepted here.
    if (packet[1] > len - 2) return "HCI event parameters run past the record";
    hci::Event parsed;
    return hci::parse_event(packet, len, parsed, [&](const hci::Report &report) {
        // One event can hold several reports. After each returns false the rest of them are
        // skipped, and the caller's read loop sees the same flag and ends.
        if (more) more = each(report, time);
    });
}

class CaptureDecoder {
  public:
    CaptureDecoder(const CaptureOptions &options, ReportPrinter::Emit emit)
        : options_(options), emit_(std::move(emit)), dedup_(options.dedup_ms) {}

    // One advertisement can hold several manufacturer structures; each is decoded, deduplicated
    // and printed as a line of its own.
    void show(const hci::Report &adv, std::uint64_t time) {
        for_each_manufacturer_data(
            adv.data, adv.data_len, [&](const std::uint8_t *data, std::size_t len) {
                const Report report = decode_manufacturer(data, len, options_.any_company);
                // Rejected structures leave before the dedup step unless all is set, so they take
                // up no entry there.
                if (report == nullptr && !options_.all) return;
                // The key is the 6 raw address bytes, the address type and the structure's bytes.
                // RSSI and time are left out on purpose: the same data heard at another signal
                // strength is still a repeat.
                std::string key(reinterpret_cast<const char *>(adv.addr.data()), 6);
                key.push_back(static_cast<char>(adv.addr_type));
                key.append(reinterpret_cast<const char *>(data), len);
                // A suppressed repeat returns before printed is called, so the dedup record is
                // updated by lines that go out and not by those held back.
                if (dedup_.repeats(key, time)) return;
                dedup_.printed(key, time);
                const std::string addr = address_text(adv.addr.data());
                JsonText line;
                line.string("time", capture_time(time))
                    .string("addr", addr)
                    .string("addr_type", address_type(adv.addr_type));
                if (adv.rssi == kRssiUnknown) {
                    line.raw("rssi", "null");
                } else {
                    line.number("rssi", adv.rssi);
                }
                // The raw bytes are shown beside the decoded report, so with all set a structure
                // the library rejects can still be read.
                line.string("data", to_hex(data, len)).raw("report", report_or_null(report));
                emit_(addr, line.done());
            });
    }

  private:
    const CaptureOptions options_; // a copy: printers are made from temporaries
    ReportPrinter::Emit emit_;
    Dedup dedup_;
};

// The HCI event a record carries, if it carries one.
std::optional<std::pair<const std::uint8_t *, std::size_t>>
event_of(std::uint32_t datalink, std::uint32_t flags, const Bytes &data) {
    switch (datalink) {
    case kDatalinkMonitor:
        // The opcode is in the low 16 bits and the upper half is ignored, so flags 0x00010003 also
        // mark an event.
        if ((flags & 0xFFFF) == kMonitorEvent) return std::make_pair(data.data(), data.size());
        break;
    case kDatalinkH1:
        if ((flags & kH1EventFlags) == kH1EventFlags)
            return std::make_pair(data.data(), data.size());
        break;
    case kDatalinkH4:
        // H4 data starts with a packet type byte, which is checked and then stepped over, as
        // parse_event expects the event header first. The empty test protects the read of data[0].
        if (!data.empty() && data[0] == kH4Event)
            return std::make_pair(data.data() + 1, data.size() - 1);
        break;
    default:
        break;
    }
    return std::nullopt;
}

} // namespace

std::string address_text(const std::uint8_t *addr) {
    char text[18];
    // The address is stored lowest byte first and written highest first: 01 00 00 EE FF C0 becomes
    // "C0:FF:EE:00:00:01". That is 17 characters, and the zero byte fills the 18.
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

// Keeps CaptureDecoder, which is local to this source, out of the header.
struct ReportPrinter::Impl {
    Impl(const CaptureOptions &options, Emit emit) : decoder(options, std::move(emit)) {}
    CaptureDecoder decoder;
};

ReportPrinter::ReportPrinter(const CaptureOptions &options, std::FILE *out)
    : ReportPrinter(options, print_to(out)) {}
ReportPrinter::ReportPrinter(const CaptureOptions &options, Emit emit)
    : impl_(std::make_unique<Impl>(options, std::move(emit))) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header just
// declares that type.
ReportPrinter::~ReportPrinter() = default;

void ReportPrinter::print(const hci::Report &report, std::uint64_t time) {
    impl_->decoder.show(report, time);
}

// Failures are returned with the offset of the record's header, not of the byte at fault. Reports
// handed over before the failure stand, so a damaged capture still gives its whole part.
CaptureResult read_capture_reports(Source &in, const CaptureVisitor &each) {
    const auto fail = [](std::uint64_t offset, std::string what, int error = 0) {
        return CaptureResult{false, offset, std::move(what), error};
    };
    const auto read_failed = [&](std::uint64_t offset, int error) {
        return fail(offset, std::string("cannot read: ") + std::strerror(error), error);
    };

    std::uint8_t header[kFileHeader];
    const ReadResult got = read_full(in, header, sizeof header);
    if (got.error != 0) return read_failed(0, got.error);
    // The count is tested first, so a short read never leads to comparing bytes that were not
    // filled in.
    if (got.count < sizeof header || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
        return fail(0, "not a btsnoop capture (expected the 16-byte header \"btsnoop\\0\", "
                       "version 1, datalink)");
    }
    const std::uint32_t version = be32(header + 8);
    const std::uint32_t datalink = be32(header + 12);
    if (version != 1) return fail(0, "btsnoop version " + std::to_string(version) + "; expected 1");
    // Refused here because event_of gives nothing for a datalink it does not know, and such a
    // capture would otherwise look valid but empty.
    if (datalink != kDatalinkMonitor && datalink != kDatalinkH1 && datalink != kDatalinkH4) {
        return fail(0, "datalink " + std::to_string(datalink) +
                           "; expected 2001 (Linux monitor), 1001 (H1) or 1002 (H4)");
    }

    Bytes data;
    std::uint64_t offset = kFileHeader;
    bool more = true;
    while (more) {
        std::uint8_t record[kRecordHeader];
        const ReadResult head = read_full(in, record, sizeof record);
        if (head.error != 0) return read_failed(offset, head.error);
        // No bytes at a record boundary is the normal end of the capture; 1 to 23 bytes mean that
        // it was cut inside a header.
        if (head.count == 0) break;
        if (head.count < sizeof record) {
            return fail(offset, "truncated: the record header has " + std::to_string(head.count) +
                                    " of its 24 bytes");
        }
        const std::uint32_t original = be32(record);
        const std::uint32_t included = be32(record + 4);
        const std::uint32_t flags = be32(record + 8);
        const std::uint64_t time = be64(record + 16);
        // This must precede the resize, or a garbled length could ask for up to 4 GiB. An included
        // length below the original passes, since a capture may store packets shortened.
        if (included > original || included > kMaxRecord) {
            return fail(offset, "corrupt: included length " + std::to_string(included) +
                                    " with original length " + std::to_string(original));
        }
        // One buffer serves all records, so the event pointers taken from it below hold just until
        // the next record is read.
        data.resize(included);
        const ReadResult body = read_full(in, data.data(), included);
        if (body.error != 0) return read_failed(offset, body.error);
        if (body.count < included) {
            return fail(offset, "truncated: the record has " + std::to_string(body.count) +
                                    " of its " + std::to_string(included) + " data bytes");
        }
        // Records without an event are not errors; they are read in full and still move the
        // offset.
        if (const auto event = event_of(datalink, flags, data)) {
            const std::string problem =
                event_reports(event->first, event->second, time, each, more);
            if (!problem.empty()) return fail(offset, "corrupt: " + problem);
        }
        // The offset follows the bytes consumed: a first record with 10 data bytes moves it from
        // 16 to 16 + 24 + 10 = 50.
        offset += kRecordHeader + included;
    }
    // A stop asked for by each also ends here and counts as success.
    return {true, offset, {}, 0};
}

CaptureResult read_capture(Source &in, const CaptureOptions &options, std::FILE *results) {
    CaptureDecoder decoder(options, print_to(results));
    return read_capture_reports(in, [&](const hci::Report &report, std::uint64_t time) {
        decoder.show(report, time);
        // The emitter returns nothing, so a failed write is noticed here through the stream's
        // error flag, which ends the reading.
        return std::ferror(results) == 0;
    });
}

int visit_capture(const std::string &path, std::FILE *results, const CaptureVisitor &each) {
    const bool from_stdin = path == "-";
    const std::string name = from_stdin ? "standard input" : path;
    const int fd = from_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain("cannot open " + name + ": " + std::strerror(errno));
        return 1;
    }
    FdSource in(fd, [results] { std::fflush(results); });
    const CaptureResult result = read_capture_reports(in, each);
    // Standard input was not opened here and is left open for the rest of the process.
    if (!from_stdin) close(fd);
    if (result.ok) return 0;
    // Sends out the lines already decoded before the error, so that the error follows them when
    // both go to one terminal.
    std::fflush(results);
    // Records start at offset 16, so 0 can stand for the file header without being mistaken for a
    // record.
    complain(name + ": " +
             (result.offset == 0 ? std::string("offset 0")
                                 : "record at offset " + std::to_string(result.offset)) +
             ": " + result.problem);
    return 1;
}

int decode_capture(const CaptureOptions &options, std::FILE *results) {
    CaptureDecoder decoder(options, print_to(results));
    return visit_capture(options.path, results, [&](const hci::Report &report, std::uint64_t time) {
        decoder.show(report, time);
        return std::ferror(results) == 0;
    });
}

} // namespace veltra::tool
