/*
 * Builds the frames of one command and prints them in a chosen format. run_encode sets the
 * library's key and scrambling switch, lets invoke make the body frame and passes that to
 * with_packets, which settles the packet mode and wraps the body for both drivers. Key and switch
 * belong to the whole process, so veltra_variable_init has to come before encode. A failure
 * travels back as an EncodeResult without a value, whose usage flag selects exit status 2 instead
 * of 1.
 */
#include "encode.hpp"

#include "streams.hpp"

#include <protocol_constants.hpp>
#include <veltra/veltra.h>

#include <iterator>
#include <mutex>

namespace veltra::tool {

namespace {

// The largest body frame and the largest driver packet.
constexpr std::uint32_t kBodyMax = VELTRA_MAX_BODY_FRAME;
constexpr std::size_t kPacketMax = VELTRA_MAX_LINUX_PACKET;
// LE Set Advertising Data carries 31 bytes of advertising data.
constexpr std::size_t kAdvDataLen = 31;
// The one body length that radio mode carries, and the length that selects radio when no mode is
// named.
constexpr int kRadioBody = protocol::kShortBody;

// Which carriers the output holds.
struct Shown {
    bool body;
    bool linux_packet;
    bool android_packet;
};

// Puts a negative result of the library into words for the message encode builds; a code not
// listed here still gets a text.
std::string library_error(int result) {
    if (result == VELTRA_ERR_PARAMS) {
        return "a missing input, a zero count, too many addresses or data that does not fit";
    }
    if (result == VELTRA_ERR_OUT_LEN) return "the output buffer is too short";
    return "an unknown result";
}

// build is one of the library's two driver packet functions, which share a signature. It fills a
// buffer of the largest packet size and returns the length used, and just that many bytes are
// copied out. The body's length is passed as a single byte, so a body has to stay under 256 bytes.
Bytes packet(int (*build)(const std::uint8_t *, std::uint8_t, std::uint8_t *, std::uint8_t),
             const Bytes &body, std::uint8_t pkt_mode) {
    std::uint8_t out[kPacketMax] = {};
    const int n = build(body.data(), static_cast<std::uint8_t>(body.size()), out, pkt_mode);
    return Bytes(out, out + n);
}

void write_text(std::FILE *out, const Command &entry, const EncodeOptions &options,
                const Encoded &e, Shown shown) {
    std::fprintf(out, "%s (%s), %s", std::string(entry.name).c_str(), function_of(entry).c_str(),
                 options.plain ? "not scrambled" : "scrambled");
    // The mode shapes the driver packets and not the body frame, so it is left out when the body
    // alone is shown.
    if (shown.linux_packet || shown.android_packet) {
        std::fprintf(out, ", mode %s", kModes[e.pkt_mode]);
    }
    std::fputc('\n', out);
    const auto line = [out](const char *label, const Bytes &bytes) {
        std::fprintf(out, "%-15s %2zu bytes  %s\n", label, bytes.size(),
                     to_hex(bytes, ' ').c_str());
    };
    if (shown.body) line("body frame", e.body);
    if (shown.linux_packet) line("linux packet", e.linux_packet);
    if (shown.android_packet) line("android packet", e.android_packet);
}

void write_hex(std::FILE *out, const Encoded &e, Shown shown) {
    if (shown.body) std::fprintf(out, "%s\n", to_hex(e.body).c_str());
    if (shown.linux_packet) std::fprintf(out, "%s\n", to_hex(e.linux_packet).c_str());
    if (shown.android_packet) std::fprintf(out, "%s\n", to_hex(e.android_packet).c_str());
}

void write_json(std::FILE *out, const Command &entry, const EncodeOptions &options,
                const Encoded &e, Shown shown) {
    std::fprintf(out, "{\"command\":\"%s\",\"function\":\"%s\",\"scrambled\":%s",
                 std::string(entry.name).c_str(), function_of(entry).c_str(),
                 options.plain ? "false" : "true");
    if (shown.linux_packet || shown.android_packet) {
        std::fprintf(out, ",\"mode\":\"%s\"", kModes[e.pkt_mode]);
    }
    if (shown.body) std::fprintf(out, ",\"body\":\"%s\"", to_hex(e.body).c_str());
    if (shown.linux_packet) {
        std::fprintf(out, ",\"linux\":\"%s\"", to_hex(e.linux_packet).c_str());
    }
    if (shown.android_packet) {
        std::fprintf(out, ",\"android\":\"%s\"", to_hex(e.android_packet).c_str());
    }
    std::fputs("}\n", out);
}

// hcitool takes the LE Set Advertising Data parameters as they are: the
// significant length, then all 31 data bytes.
void write_hcitool(std::FILE *out, const Encoded &e) {
    // The Linux packet already starts with its length byte, so filling it up with zeros to 32
    // bytes gives the parameters hcitool needs. A packet of 27 bytes, for example, gains five
    // zeros while its length byte stays as it was.
    Bytes params = e.linux_packet;
    params.resize(1 + kAdvDataLen, 0);
    std::fprintf(out, "hcitool -i hci0 cmd 0x08 0x0008 %s\n", to_hex(params, ' ').c_str());
}

void write_btmgmt(std::FILE *out, const Encoded &e) {
    // btmgmt works out the length from the data, so the leading length byte is dropped. The packet
    // must not be empty here.
    const Bytes data(e.linux_packet.begin() + 1, e.linux_packet.end());
    std::fprintf(out, "btmgmt add-adv -d %s 1\n", to_hex(data).c_str());
}

} // namespace

// The position in kModes doubles as the packet mode number, and the writers index kModes with it
// in turn. The order of that array therefore matters: "a55a" gives 1 and "sum" gives 3.
int mode_index(const std::string &word) {
    for (std::size_t i = 0; i < std::size(kModes); ++i) {
        if (word == kModes[i]) return static_cast<int>(i);
    }
    return -1;
}

EncodeResult encode(const Command &entry, const Args &args, const std::string &mode_word,
                    bool need_packets) {
    std::uint8_t frame[kBodyMax] = {};
    const int result = invoke(args, frame, sizeof frame);
    // A negative result is an error code, anything else the length of the frame. The library's
    // refusal is not marked as a usage error, so it ends in exit status 1.
    if (result < 0) {
        return {{},
                function_of(entry) + " rejected the command (" + std::to_string(result) + ": " +
                    library_error(result) + ")",
                false};
    }

    return with_packets(Bytes(frame, frame + result), mode_word, need_packets);
}

EncodeResult encode_under(const Key &key, bool scramble, const Command &entry, const Args &args,
                          const std::string &mode) {
    static std::mutex library_state;
    // The lock is held until encode has returned, so another thread calling this function cannot
    // change the key between setting it and using it.
    const std::lock_guard lock(library_state);
    veltra_variable_init(key.data(), scramble ? 1 : 0);
    return encode(entry, args, mode);
}

EncodeResult with_packets(Bytes body, const std::string &mode_word, bool need_packets) {
    // The length is taken before the move below leaves body without its bytes.
    const auto result = static_cast<int>(body.size());
    Encoded e;
    e.body = std::move(body);
    // A named mode wins. Without one, a 16-byte body gets radio and any other length a55a, so a
    // 22-byte body goes out as a55a.
    const int mode = !mode_word.empty()     ? mode_index(mode_word)
                     : result == kRadioBody ? VELTRA_PKT_RADIO
                                            : VELTRA_PKT_A55A;
    if (mode < 0) return {{}, "unknown packet mode " + mode_word, true};
    e.pkt_mode = static_cast<std::uint8_t>(mode);
    // Only a radio mode named outright can fail here, since the default picks radio for the short
    // body alone.
    if (need_packets && mode == VELTRA_PKT_RADIO && result != kRadioBody) {
        return {{},
                "--mode radio carries 16-byte body frames only; this one has " +
                    std::to_string(result) + " bytes (use --mode a55a, 5aa5 or sum" +
                    (result == 22 ? ", or --long-payload 0 where the command has it)" : ")"),
                true};
    }
    e.linux_packet = packet(veltra_linux_drv_pkt, e.body, e.pkt_mode);
    e.android_packet = packet(veltra_android_drv_pkt, e.body, e.pkt_mode);
    return {std::move(e), {}, false};
}

int encode_packets(const Command &entry, const Args &args, const EncodeOptions &options,
                   const Key &key, Encoded &e) {
    const bool ble_tool = options.format == "hcitool" || options.format == "btmgmt";
    // Both of these formats write the Linux packet whatever the carrier says, so a carrier that
    // leaves it out is refused before the library's state is touched.
    if (ble_tool && (options.carrier == "body" || options.carrier == "android")) {
        complain("--format " + options.format +
                 " writes the Linux advertising data; use --carrier linux or all");
        return 2;
    }
    veltra_variable_init(key.data(), options.plain ? 0 : 1);
    // With --carrier body the packets are not shown, so a mode that does not suit the frame's
    // length is not refused.
    EncodeResult encoded = encode(entry, args, options.mode, options.carrier != "body" || ble_tool);
    if (!encoded.value) {
        complain(encoded.error);
        return encoded.usage ? 2 : 1;
    }
    e = std::move(*encoded.value);
    // encode does not know how the switch was set, so its state is recorded here, where it was
    // chosen.
    e.scrambled = !options.plain;
    return 0;
}

void write_encoded(const Command &entry, const EncodeOptions &options, const Encoded &e,
                   std::FILE *results) {
    const bool all = options.carrier == "all";
    const Shown shown{all || options.carrier == "body", all || options.carrier == "linux",
                      all || options.carrier == "android"};
    if (options.format == "text") {
        write_text(results, entry, options, e, shown);
    } else if (options.format == "hex") {
        write_hex(results, e, shown);
    } else if (options.format == "json") {
        write_json(results, entry, options, e, shown);
    } else if (options.format == "hcitool") {
        write_hcitool(results, e);
    } else {
        // Any format not matched above ends here, so a new word in kFormats needs a branch of its
        // own.
        write_btmgmt(results, e);
    }
}

int run_encode(const Command &entry, const Args &args, const EncodeOptions &options, const Key &key,
               std::FILE *results) {
    Encoded e;
    // A failure returns before anything is written, so results holds either a whole output or
    // nothing from this call.
    if (const int status = encode_packets(entry, args, options, key, e); status != 0) {
        return status;
    }
    write_encoded(entry, options, e, results);
    return 0;
}

} // namespace veltra::tool
