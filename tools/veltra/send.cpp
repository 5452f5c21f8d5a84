#include "send.hpp"

#include "input.hpp"
#include "line_reader.hpp"
#include "streams.hpp"

#include <sys/random.h>

#include <cstring>
#include <ctime>

namespace veltra::tool {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kInterrupted = 130;
constexpr std::size_t kMaxLine = 4096;

bool static_random_address(std::array<std::uint8_t, 6> &addr) {
    if (getrandom(addr.data(), addr.size(), 0) != static_cast<ssize_t>(addr.size())) return false;
    addr[5] |= 0xC0; // the two top bits mark a static address
    return true;
}

std::string now_text() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(text + n, sizeof text - n, ".%03lldZ", static_cast<long long>(ms));
    return text;
}

class Sender {
  public:
    explicit Sender(const SendOptions &options) : options_(options) {}

    bool open() {
        if (!radio_.open(options_.radio)) return false;
        if (options_.random_address) {
            std::array<std::uint8_t, 6> addr{};
            if (!static_random_address(addr)) {
                complain("cannot draw a random address from the kernel");
                return false;
            }
            if (hci::Status s = radio_.controller().set_random_address(addr); !s) {
                complain(s.error);
                return false;
            }
        }
        return true;
    }

    // 0, 1 on a controller's refusal, kInterrupted on a signal.
    int advertise(const Encoded &e, milliseconds &on_air) {
        if (e.linux_packet.empty()) {
            complain("this frame has no Linux packet in the chosen mode");
            return 1;
        }
        hci::Advertising adv;
        adv.data.assign(e.linux_packet.begin() + 1, e.linux_packet.end());
        adv.channel_map = channels_for(e);
        adv.interval = milliseconds(options_.interval_ms);
        adv.random_address = options_.random_address;
        hci::Controller &controller = radio_.controller();
        if (hci::Status s = controller.start_advertising(adv); !s) {
            complain(s.error);
            return 1;
        }
        const Clock::time_point start = Clock::now();
        hci::Status waited = controller.wait_for_reports(milliseconds(options_.duration_ms));
        hci::Status stopped = controller.stop_advertising();
        on_air = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        if (!waited || !stopped) {
            complain(!waited ? waited.error : stopped.error);
            return 1;
        }
        return radio_.interrupted() ? kInterrupted : 0;
    }

    bool interrupted() const { return radio_.interrupted(); }
    bool finish() { return radio_.finish(); }
    bool extended() { return radio_.controller().extended(); }

  private:
    const SendOptions &options_;
    Radio radio_;
};

std::string channel_words(std::uint8_t map) {
    return map == 0x01 ? "channel 37" : "channels 37 to 39";
}

} // namespace

std::uint8_t channels_for(const Encoded &e) {
    return e.pkt_mode == 0 ? 0x01 : 0x07;
}

int send_one(const SendOptions &options, const Command &entry, const EncodeOptions &encode,
             const Encoded &e, std::FILE *results) {
    if (e.linux_packet.empty()) {
        complain("--mode radio carries 16-byte body frames only");
        return 2;
    }
    Sender sender(options);
    if (!sender.open()) return 1;
    milliseconds on_air{0};
    int status = sender.advertise(e, on_air);
    if (status != 1) {
        write_encoded(entry, encode, e, results);
        std::fprintf(results, "on air %lld ms on %s (%s commands, %s)%s\n",
                     static_cast<long long>(on_air.count()), channel_words(channels_for(e)).c_str(),
                     sender.extended() ? "extended" : "legacy", options.radio.hci.c_str(),
                     status == kInterrupted ? ", interrupted" : "");
    }
    if (!sender.finish() && status == 0) status = 1;
    return status;
}

int send_lines(const SendOptions &options, std::FILE *in, const LineEncoder &encode,
               std::FILE *results) {
    Sender sender(options);
    if (!sender.open()) return 1;
    bool failed = false;
    FdSource source(fileno(in), [results] { std::fflush(results); });
    LineReader lines(source, kMaxLine);
    while (!sender.interrupted()) {
        const LineReader::Next next = lines.next();
        if (next.kind == LineReader::Kind::End) break;
        if (next.kind == LineReader::Kind::Error) {
            complain(std::string("reading standard input: ") + std::strerror(next.error));
            failed = true;
            break;
        }
        if (next.kind == LineReader::Kind::TooLong) {
            complain("line " + std::to_string(next.number) + ": longer than " +
                     std::to_string(kMaxLine) + " bytes");
            failed = true;
            continue;
        }
        const std::string text(next.text);
        if (text.find_first_not_of(" \t") == std::string::npos) continue;
        Encoded e;
        const Command *entry = encode(text, next.number, e);
        if (entry == nullptr) {
            failed = true;
            continue;
        }
        const std::string time = now_text();
        milliseconds on_air{0};
        const int status = sender.advertise(e, on_air);
        if (status == 1) {
            failed = true;
            continue;
        }
        std::fprintf(results,
                     "{\"time\":\"%s\",\"command\":\"%s\",\"frame\":\"%s\",\"packet\":\"%s\"}\n",
                     time.c_str(), std::string(entry->name).c_str(), to_hex(e.body).c_str(),
                     to_hex(e.linux_packet).c_str());
        std::fflush(results);
    }
    if (!sender.finish()) failed = true;
    if (sender.interrupted()) return kInterrupted;
    return failed ? 1 : 0;
}

} // namespace veltra::tool
