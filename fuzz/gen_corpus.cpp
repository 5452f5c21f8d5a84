// Writes the seed corpora of the fuzz targets into <dir>/<target>/: valid
// inputs of every layout and header type, built with the library itself.
#include "fuzz_input.hpp"
#include "support/command_args.hpp"
#include "support/decoder_inputs.hpp"

#include <veltra/hxjson.h>
#include <veltra/veltra.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace veltra::harness;
using namespace veltra::test;

namespace {

// Set once by main from the command line before the first seed is written; write_seed only reads
// it.
std::filesystem::path root;

// The target's directory is made on demand, and a file that already has this name is truncated.
// Names must therefore differ within one target, or a later seed replaces an earlier one.
void write_seed(const char *target, const std::string &name, const Bytes &bytes) {
    const auto dir = root / target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Runs before json_seeds, tool_seeds and hci_seeds, which reuse the inputs collected here. Only
// the complete decoder inputs are collected; the bare protocol frames go straight to disk.
void decoder_seeds(std::vector<Bytes> &inputs) {
    for (const DecoderInput &input : decoder_inputs(kFuzzKey)) {
        inputs.push_back(input.bytes);
        write_seed("decode", input.name, input.bytes);
    }
    const auto frames = plain_frames();
    for (const PlainFrame &frame : frames) {
        const Bytes plain = frame_of(frame, kFuzzKey);
        // The first 4 bytes of a frame are its header. The decode target takes this byte modulo
        // 19, so lengths 0 to 18 come through unchanged: a 22-byte frame gives 18.
        const auto payload_len = static_cast<std::uint8_t>(plain.size() - 4);
        write_seed("decode", "protocol_" + frame.name, joined({payload_len}, plain));
    }
    // Payloads shorter than any layout carries, straight into the protocol decoder.
    const Bytes request = frame_of(frames[0], kFuzzKey);
    for (std::uint8_t len :
         {std::uint8_t{0}, std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{5}, std::uint8_t{11}}) {
        // The target gives up when fewer than 1 + 4 + len bytes arrive, so header and cut payload
        // are stored in full. The checksum byte still belongs to the uncut request; the target
        // decodes the frame as it is, then again with that byte recomputed.
        write_seed("decode", "protocol_short_" + std::to_string(len),
                   joined({len}, Bytes(request.begin(), request.begin() + 4 + len)));
    }
}

void packet_seeds() {
    for (const PlainFrame &frame : plain_frames()) {
        const Bytes body = scrambled(frame_of(frame, kFuzzKey), false, kFuzzKey);
        const auto len = static_cast<std::uint8_t>(body.size());
        const std::uint8_t modes[] = {0, 1, 2, 3};
        for (std::uint8_t mode : modes) {
            if (mode == 0 && len != 16) continue;
            write_seed("packets", "mode_" + std::to_string(mode) + "_" + frame.name,
                       joined({mode, len}, body));
        }
    }
    write_seed("packets", "empty_body", {1, 0});
    // One byte more than 22, the longest frame the commands target accepts from a command.
    write_seed("packets", "long_body", joined({2, 23}, Bytes(23, 0x5A)));
}

// Each row gives two seeds in the layout the commands target reads: row index, flags, four key
// bytes, recorded arguments, packet mode. The index is stored in one byte and taken modulo the
// table size there, so it selects the same row as long as the table has no more than 256.
void command_seeds() {
    const auto rows = veltra::catalogue::kCommands;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (int variant = 0; variant < 2; ++variant) {
            ValidSource args(variant == 1);
            // Called for the arguments it leaves recorded in args, which are copied into the seed
            // below; the result is not used.
            rows[i].call(rows[i], args);
            Bytes seed = {static_cast<std::uint8_t>(i),
                          static_cast<std::uint8_t>(1 - variant),
                          kFuzzKey[0],
                          kFuzzKey[1],
                          kFuzzKey[2],
                          kFuzzKey[3]};
            seed.insert(seed.end(), args.record(), args.record() + args.record_size());
            seed.push_back(static_cast<std::uint8_t>(variant));
            write_seed("commands", function_of(rows[i]) + (variant ? "_short" : ""), seed);
        }
    }
}

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// One counter runs through both loops, so text numbers continue where the reports stop. An input
// that gives no report is skipped without using up a number.
void json_seeds(const std::vector<Bytes> &inputs) {
    int n = 0;
    for (const Bytes &input : inputs) {
        char *report = veltra_upload_parse(input.data(), static_cast<int>(input.size()));
        if (report == nullptr) continue;
        write_seed("json", "report_" + std::to_string(n++), text(report));
        std::free(report);
    }
    const char *texts[] = {
        "{}",
        "[]",
        "null",
        "true",
        "false",
        "-0.5e-3",
        "\"a\\u00e9\\n\\\"\"",
        "[1,[2,[3,{\"a\":[]}]],{\"b\":{\"c\":null}}]",
        "{ /* comment */ \"k\" : // line\n [ 1 , 2 ] }",
        "{\"type\":3,\"subType\":10,\"timers\":[{\"enable\":1,\"start\":\"08:30\"}]}"};
    for (const char *t : texts)
        write_seed("json", "text_" + std::to_string(n++), text(t));
}

// Trees for the report printer: a report's shape, every special number,
// every control byte, deep and unprintable nodes.
void report_printer_seeds() {
    const auto op = [](TreeOp o) { return static_cast<std::uint8_t>(o); };
    const auto string = [&](const std::string &s) {
        Bytes out{op(kTreeString), static_cast<std::uint8_t>(s.size())};
        return joined(out, text(s));
    };
    // An object member's name has a string's operands but no kTreeString byte in front, because
    // the reader already knows that a name comes next.
    const auto name = [&](const std::string &s) {
        return joined({static_cast<std::uint8_t>(s.size())}, text(s));
    };
    // The count of 5 must match the pairs appended below; with a different count the bytes after
    // it would be read as other nodes.
    Bytes report{op(kTreeObject), 5};
    report = joined(report, joined(name("type"), {op(kTreeSmallInteger), 4, 0}));
    report = joined(report, joined(name("subType"), {op(kTreeSmallInteger), 0x8a, 0}));
    report = joined(report, joined(name("mac"), string("a1b2c3d4e5f6")));
    // Small integers are signed and little-endian, so 0xff, 0xff is -1, while 0x8a, 0 above is
    // 138.
    report = joined(report, joined(name("errCode"), {op(kTreeSmallInteger), 0xff, 0xff}));
    report = joined(report, joined(name("empty"), {op(kTreeArray), 0}));
    write_seed("report_printer", "report", report);

    Bytes numbers{op(kTreeArray), 7};
    for (std::uint8_t i = 0; i < 7; ++i)
        numbers = joined(numbers, {op(kTreeSpecialNumber), static_cast<std::uint8_t>(i * 4 + 1)});
    write_seed("report_printer", "special_numbers", numbers);
    // The offset byte is signed: 0xff is -1, one step below the turn.
    write_seed("report_printer", "near_two_53", {op(kTreeNearTurn), 2, 0xff});
    // Little-endian bytes of 0x3FB999999999999A, the double nearest to 0.1.
    write_seed("report_printer", "raw_double_tenth",
               {op(kTreeRawDouble), 0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0xb9, 0x3f});
    std::string controls;
    for (int c = 1; c < 0x20; ++c)
        controls += static_cast<char>(c);
    // Added to the 31 control bytes are a quote, a backslash, DEL and bytes that are not valid
    // UTF-8: 0xC3 needs a continuation byte, which 0x28 is not, and 0xFF never occurs. The total
    // of 37 fits the single length byte.
    write_seed("report_printer", "control_bytes", string(controls + "\"\\\x7f\xc3\x28\xff"));
    // The operand is half the depth, so 200 asks for 400 nested levels around the leaf.
    write_seed("report_printer", "deep_chain", {op(kTreeDeepChain), 200, op(kTreeTrue)});
    write_seed("report_printer", "unprintable_member",
               joined(joined({op(kTreeObject), 2}, name("a")),
                      joined({op(kTreeRaw), 1, '1'}, joined(name("b"), {op(kTreeUnprintable)}))));
}

// The tool's parsers: captures, lines and advertising data carrying the
// decoder's inputs, and option texts.
void be_append(Bytes &out, std::uint64_t value, int bytes) {
    // Writes the most significant byte first, as btsnoop fields require: value 1 in 4 bytes
    // becomes 00 00 00 01. Bits above the requested width are dropped.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes advertising_data(const Bytes &manufacturer) {
    // The length of an advertising structure counts its type byte too, hence size + 1. A 26-byte
    // input gives 0x1B, and with the 3-byte flags structure the whole comes to 31 bytes, the most
    // legacy advertising can carry.
    Bytes ad = {0x02, 0x01, 0x1A, static_cast<std::uint8_t>(manufacturer.size() + 1), 0xFF};
    return joined(ad, manufacturer);
}

// An LE advertising report event (legacy, or extended) of one advertisement.
Bytes report_event(const Bytes &ad, bool extended) {
    Bytes params = {static_cast<std::uint8_t>(extended ? 0x0D : 0x02), 0x01};
    if (extended) {
        params.insert(params.end(),
                      {0x13, 0x00, 0x01, 0x01, 0x00, 0x00, 0xEE, 0xFF, 0xC0, 0x01, 0x00, 0xFF,
                       0x7F, 0xC4, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    } else {
        params.insert(params.end(), {0x00, 0x01, 0x01, 0x00, 0x00, 0xEE, 0xFF, 0xC0});
    }
    params.push_back(static_cast<std::uint8_t>(ad.size()));
    params.insert(params.end(), ad.begin(), ad.end());
    // A legacy report has its signal strength after the data, whereas an extended one has it among
    // the fixed fields before the data. 0xC4 is -60 dBm as a signed byte.
    if (!extended) params.push_back(0xC4);
    return joined({0x3E, static_cast<std::uint8_t>(params.size())}, params);
}

// 2024-01-01T00:00:00Z in btsnoop time.
constexpr std::uint64_t kCaptureTime = 0x00dcddb30f2f8000ULL + 1704067200ULL * 1000000ULL;

// Builds a btsnoop file: magic, version 1 and datalink, then one record per event. Times are in
// microseconds, and each record is 1.5 seconds later than the one before.
Bytes capture(std::uint32_t datalink, const std::vector<Bytes> &events, std::uint64_t time) {
    Bytes out = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
    be_append(out, 1, 4);
    be_append(out, datalink, 4);
    for (const Bytes &event : events) {
        // Datalink 1002 stores H:4 packets, so the event needs its packet type byte 0x04 in front;
        // the other datalinks get the bare event.
        const Bytes data = datalink == 1002 ? joined({0x04}, event) : event;
        // Original length, then captured length; they are equal because no record is cut short.
        be_append(out, data.size(), 4);
        be_append(out, data.size(), 4);
        be_append(out, 3, 4); // received event, in each datalink's flags
        be_append(out, 0, 4);
        be_append(out, time, 8);
        time += 1500000;
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

void tool_seeds(const std::vector<Bytes> &inputs) {
    std::vector<Bytes> legacy;
    std::vector<Bytes> extended;
    for (const Bytes &input : inputs) {
        legacy.push_back(report_event(advertising_data(input), false));
        extended.push_back(report_event(advertising_data(input), true));
    }
    // Options, cut position, piece size, then the capture.
    const Bytes head = {0x01, 0x01, 0x20, 0x07};
    int n = 0;
    for (std::uint32_t datalink : {2001U, 1001U, 1002U}) {
        write_seed("tool_btsnoop", "legacy_" + std::to_string(datalink),
                   joined(head, capture(datalink, legacy, kCaptureTime)));
        write_seed("tool_btsnoop", "extended_" + std::to_string(datalink),
                   joined({0x1D, 0x00, 0x90, 0x00}, capture(datalink, extended, kCaptureTime)));
    }
    write_seed("tool_btsnoop", "time_zero", joined(head, capture(2001, {legacy[0]}, 0)));
    // 253402300799 is 9999-12-31T23:59:59Z in Unix seconds, the last second whose year has four
    // digits.
    write_seed("tool_btsnoop", "year_9999",
               joined(head, capture(2001, {legacy[0]},
                                    0x00dcddb30f2f8000ULL + 253402300799ULL * 1000000ULL)));

    // Options, piece size, line limit, then the lines.
    std::string lines;
    for (const Bytes &input : inputs) {
        std::string hex;
        for (std::uint8_t b : input) {
            static constexpr char kDigits[] = "0123456789abcdef";
            hex += kDigits[b >> 4];
            hex += kDigits[b & 0xF];
            hex += n % 3 == 0 ? ":" : n % 3 == 1 ? " " : "";
        }
        lines += hex + (n++ % 2 == 0 ? "\n" : "\r\n");
    }
    write_seed("tool_lines", "inputs", joined({0x00, 0x00, 0x40}, text(lines)));
    write_seed("tool_lines", "inputs_piecewise", joined({0x06, 0x07, 0x20}, text(lines)));
    std::string ad_lines;
    for (const Bytes &input : inputs) {
        for (std::uint8_t b : advertising_data(input)) {
            static constexpr char kDigits[] = "0123456789abcdef";
            ad_lines += kDigits[b >> 4];
            ad_lines += kDigits[b & 0xF];
        }
        ad_lines += "\n";
    }
    write_seed("tool_lines", "advertising_data", joined({0x07, 0x00, 0x4F}, text(ad_lines)));
    write_seed("tool_lines", "blank_and_bad",
               joined({0x04, 0x03, 0x08}, text("\n  \t\nzz\n0\nf0ff\n")));

    for (std::size_t i = 0; i < inputs.size(); i += 4)
        write_seed("tool_ad", "input_" + std::to_string(i), advertising_data(inputs[i]));
    // The second structure claims 255 bytes, but only 4 follow.
    write_seed("tool_ad", "claims_too_much", {0x02, 0x01, 0x1A, 0xFF, 0xFF, 0xF0, 0xFF, 0x01});
    write_seed("tool_ad", "zero_length", {0x00, 0x03, 0xFF, 0xF0, 0xFF});

    // Each literal is split after its first byte because a hex escape takes in every hex digit
    // that follows: unsplit, "\x00" would swallow the 0a1b2c.
    const char *numbers[] = {"\x00"
                             "0a1b2c",
                             "\x00"
                             "0a:1b-2c 3d\t4e",
                             "\x01"
                             "255",
                             "\x05"
                             "0x00ff",
                             "\x0d"
                             "18446744073709551615",
                             "\x02"
                             "0x0101,2,3",
                             "\x02"
                             "",
                             "\x03"
                             "caf\xc3\xa9 \x1b[31m"};
    for (const char *t : numbers) {
        // A leading zero byte would end the C string at once, so it is put back by hand and the
        // text copied from t + 1.
        const std::string s = t[0] == '\0' ? std::string("\0", 1) + (t + 1) : std::string(t);
        write_seed("tool_numbers", "text_" + std::to_string(n++), text(s));
    }
    // Eight hex digits make the four bytes of a key; the last two texts are one byte short and one
    // byte long.
    for (const char *t : {"0a1b2c3d", "  0a:1b:2c:3d\r\n", "0a1b2c", "0a1b2c3d4e"})
        write_seed("tool_key", "text_" + std::to_string(n++), text(t));
}

// What a controller sends the HCI layer: piece size, then H:4 packets.
void hci_seeds(const std::vector<Bytes> &inputs) {
    // The parameter length 0x44 is 68: one packet-count byte, a two-byte opcode and a status byte,
    // then the 64 bytes of 0xFF.
    const Bytes supported = joined({0x04, 0x0E, 0x44, 0x01, 0x02, 0x10, 0x00}, Bytes(64, 0xFF));
    const Bytes status = {0x04, 0x0F, 0x04, 0x00, 0x01, 0x36, 0x20};
    const Bytes acl = {0x02, 0x01, 0x20, 0x02, 0x00, 0xAB, 0xCD};
    Bytes reports;
    for (const Bytes &input : inputs) {
        reports = joined(reports, joined({0x04}, report_event(advertising_data(input), false)));
        reports = joined(reports, joined({0x04}, report_event(advertising_data(input), true)));
        // Checked after both forms of an input are added, so the stream ends on a whole packet and
        // may run somewhat past 2000 bytes.
        if (reports.size() > 2000) break;
    }
    write_seed("hci_events", "set_up", joined({0x00}, joined(supported, status)));
    write_seed("hci_events", "reports_whole", joined({0x00}, reports));
    // A first byte of 0 feeds the whole stream at once; 7 feeds seven bytes at a time, which
    // splits packets across feeds and makes the reader join them.
    write_seed("hci_events", "reports_in_pieces", joined({0x07}, joined(acl, reports)));
    // The letter h is 0x68, not an H:4 packet type, so the reader has to report garbage right
    // after a valid event.
    write_seed("hci_events", "garbage_after_event", joined({0x03}, joined(status, {'h', 'i'})));
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    root = argv[1];
    silence_stdout();
    // The key must be in place before json_seeds decodes, since the inputs are built with this
    // same kFuzzKey.
    veltra_variable_init(kFuzzKey, 1);
    std::vector<Bytes> inputs;
    decoder_seeds(inputs);
    packet_seeds();
    command_seeds();
    json_seeds(inputs);
    report_printer_seeds();
    tool_seeds(inputs);
    hci_seeds(inputs);
    return 0;
}
