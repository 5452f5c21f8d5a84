/*
 * Puts encoded commands on the air, either a single one or a line at a time from an input stream,
 * and reports what was sent. Both entry points create a Sender, open it, advertise through it and
 * finish it, which closes the capture. Advertised tells them whether to go on: a command without a
 * packet costs only its own line, while a failed radio ends the run. A signal cuts the current
 * advertisement short and gives the interrupted status.
 */
#include "send.hpp"

#include "exit_status.hpp"
#include "input.hpp"
#include "line_reader.hpp"
#include "sent_record.hpp"
#include "streams.hpp"

#include <sys/random.h>

#include <cstring>

namespace veltra::tool {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool static_random_address(std::array<std::uint8_t, 6> &addr) {
    // A short read counts as a failure too, so no address goes out with bytes left at zero.
    if (getrandom(addr.data(), addr.size(), 0) != static_cast<ssize_t>(addr.size())) return false;
    // The bytes run from least to most significant, so the top bits are in the last one: 0x15
    // becomes 0xD5.
    addr[5] |= 0xC0; // the two top bits mark a static address
    return true;
}

// How one advertisement went.
enum class Advertised {
    done,
    interrupted,  // SIGINT or SIGTERM ended it early
    no_packet,    // the command's frame has no Linux packet in its mode
    radio_failed, // the controller or its transport failed: nothing more can go
};

class Sender {
  public:
    // The options are kept by reference and have to outlive the Sender.
    explicit Sender(const SendOptions &options) : options_(options) {}

    bool open() {
        if (!radio_.open(options_.radio)) return false;
        if (options_.random_address) {
            std::array<std::uint8_t, 6> addr{};
            if (!static_random_address(addr)) {
                complain("cannot draw a random address from the kernel");
                return false;
            }
            // The address is set once, while nothing is being advertised yet; each advertisement
            // then just asks for it with its random_address flag.
            if (hci::Status s = radio_.controller().set_random_address(addr); !s) {
                complain(s.error);
                return false;
            }
        }
        return true;
    }

    // Advertises e for the duration; what went wrong is complained about.
    Advertised advertise(const Encoded &e, milliseconds &on_air) {
        if (e.linux_packet.empty()) {
            complain("this frame has no Linux packet in the chosen mode");
            return Advertised::no_packet;
        }
        hci::Advertising adv =
            advertising_of(e.linux_packet, channels_for(e), options_.interval_ms);
        adv.random_address = options_.random_address;
        const Clock::time_point start = Clock::now();
        // A Sender does not scan, so advertise_for has no scanning to switch off and does not try
        // a second time.
        bool scanning = false;
        const hci::Status s = advertise_for(
            radio_.controller(), adv, milliseconds(options_.duration_ms), Until::stopped, scanning);
        // Measured around the whole call, so it includes starting and stopping, and is shorter
        // than the duration asked for after a signal.
        on_air = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        if (!s) {
            complain(s.error);
            return Advertised::radio_failed;
        }
        // Tested before the signal, because a failed capture also ends the wait early and without
        // an error in s.
        if (radio_.capture_failed()) return Advertised::radio_failed;
        return radio_.interrupted() ? Advertised::interrupted : Advertised::done;
    }

    bool interrupted() const { return radio_.interrupted(); }
    bool finish() { return radio_.finish(); }
    bool extended() { return radio_.controller().extended(); }

  private:
    const SendOptions &options_;
    Radio radio_;
};

std::string channel_words(std::uint8_t map) {
    // Matches the two maps channels_for gives.
    return map == 0x01 ? "channel 37" : "channels 37 to 39";
}

} // namespace

std::uint8_t channels_for(const Encoded &e) {
    // Each bit stands for one advertising channel, starting with 37 at bit 0: 0x01 is 37 alone,
    // 0x07 is 37, 38 and 39.
    return e.pkt_mode == 0 ? 0x01 : 0x07;
}

int send_one(const SendOptions &options, const Command &entry, const EncodeOptions &encode,
             const Encoded &e, std::FILE *results) {
    // Tested before the controller is opened, so that a wrong choice of mode is a usage error and
    // leaves the radio alone.
    if (e.linux_packet.empty()) {
        complain("--mode radio carries 16-byte body frames only");
        return kUsage;
    }
    Sender sender(options);
    if (!sender.open()) return kFailure;
    milliseconds on_air{0};
    const Advertised advertised = sender.advertise(e, on_air);
    int status = advertised == Advertised::done          ? kSuccess
                 : advertised == Advertised::interrupted ? kInterrupted
                                                         : kFailure;
    // An interrupted advertisement was still on the air, so it is written out as well, with the
    // note saying so.
    if (status != kFailure) {
        write_encoded(entry, encode, e, results);
        // Beside text for a person; the other formats are for programs, and
        // their output stays theirs alone.
        std::FILE *note = encode.format == "text" ? results : stderr;
        std::fprintf(note, "%son air %lld ms on %s (%s commands, %s)%s\n",
                     note == stderr ? "veltra: " : "", static_cast<long long>(on_air.count()),
                     channel_words(channels_for(e)).c_str(),
                     sender.extended() ? "extended" : "legacy", options.radio.hci.c_str(),
                     status == kInterrupted ? ", interrupted" : "");
    }
    // A failed capture turns success into failure, but leaves an interrupted status as it is.
    if (!sender.finish() && status == kSuccess) status = kFailure;
    return status;
}

int send_lines(const SendOptions &options, std::FILE *in, const LineEncoder &encode,
               std::FILE *results) {
    Sender sender(options);
    if (!sender.open()) return kFailure;
    bool failed = false;
    FdSource source(fileno(in), [results] { std::fflush(results); });
    LineReader lines(source, kMaxLine);
    // A signal or a failed write of the results ends the loop before another line is read.
    while (!sender.interrupted() && std::ferror(results) == 0) {
        const LineReader::Next next = lines.next();
        if (next.kind == LineReader::Kind::End) break;
        if (next.kind == LineReader::Kind::Error) {
            complain(std::string("reading standard input: ") + std::strerror(next.error));
            failed = true;
            break;
        }
        // A line that is too long is skipped and the ones after it still go out; the run as a
        // whole then counts as failed.
        if (next.kind == LineReader::Kind::TooLong) {
            complain("line " + std::to_string(next.number) + ": longer than " +
                     std::to_string(kMaxLine) + " bytes");
            failed = true;
            continue;
        }
        const std::string text(next.text);
        // Lines of nothing but spaces and tabs are passed over without counting as a failure.
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        Encoded e;
        const Command *entry = encode(text, next.number, e);
        if (entry == nullptr) {
            failed = true;
            continue;
        }
        // The record needs the time of day, hence the system clock here and the steady one for
        // measuring in advertise.
        const auto start = std::chrono::system_clock::now();
        milliseconds on_air{0};
        const Advertised advertised = sender.advertise(e, on_air);
        if (advertised == Advertised::no_packet) {
            failed = true;
            continue;
        }
        // Once the controller has failed, every line after would fail alike.
        if (advertised == Advertised::radio_failed) {
            failed = true;
            break;
        }
        // An interrupted advertisement gets its record too; the loop condition then ends the run.
        JsonText record;
        add_sent_members(record, {.command = entry->name,
                                  .start = start,
                                  .pkt_mode = e.pkt_mode,
                                  .frame = e.body,
                                  .packet = e.linux_packet,
                                  .duration_ms = options.duration_ms,
                                  .scrambled = e.scrambled});
        std::fprintf(results, "%s\n", record.done().c_str());
        // Flushed line by line, so that a program reading the results sees each command once it
        // has been sent.
        std::fflush(results);
    }
    if (!sender.finish()) failed = true;
    // The signal outranks earlier failures: a run with bad lines that is then interrupted returns
    // kInterrupted.
    if (sender.interrupted()) return kInterrupted;
    return failed ? kFailure : kSuccess;
}

} // namespace veltra::tool
