// The scan path at full speed: recorded LE advertising report events, each
// carrying one of the protocol's packets, come through a socket pair into
// the HCI layer, and every report is decoded and printed as `veltra scan`
// prints it (to /dev/null). Goal: at least 100,000 reports per second on one
// core, 50 times what one radio channel carries, in memory that stays flat.
#include "btsnoop.hpp"
#include "capture.hpp"
#include "hci.hpp"

#include <veltra/veltra.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace hci = veltra::hci;

const std::uint8_t kKey[4] = {0x3C, 0x5A, 0x96, 0xE1};

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One legacy report event per advertiser: a device control command in radio
// frame mode from 64 devices, as a busy room sends them.
Bytes recorded_events() {
    // The library's log lines of these commands are not part of the path.
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE *null = std::freopen("/dev/null", "w", stdout);
    veltra_variable_init(kKey, 1);
    Bytes stream;
    for (int device = 0; device < 64; ++device) {
        const std::uint8_t data[3] = {1, static_cast<std::uint8_t>(device), 0x40};
        std::uint8_t body[22];
        std::uint8_t packet[32];
        const int n = veltra_device_control(static_cast<std::uint16_t>(0x100 + device), data, 3,
                                            body, sizeof body, 0);
        const int len = veltra_linux_drv_pkt(body, static_cast<std::uint8_t>(n), packet, 0);
        const std::uint8_t ad_len = packet[0];
        // subevent, one report, ADV_NONCONN_IND, public address, data, RSSI
        Bytes params{0x02, 0x01, 0x03, 0x00,  static_cast<std::uint8_t>(device), 0, 0,
                     0xEE, 0xFF, 0xC0, ad_len};
        params.insert(params.end(), packet + 1, packet + len);
        params.push_back(0xC4);
        stream.insert(stream.end(), {0x04, 0x3E, static_cast<std::uint8_t>(params.size())});
        stream.insert(stream.end(), params.begin(), params.end());
    }
    std::fflush(stdout);
    if (null != nullptr && saved >= 0) dup2(saved, 1);
    if (saved >= 0) close(saved);
    return stream;
}

// The controller's side: answers the commands that start scanning, then
// sends the recording over and over until the reader goes away.
void controller_side(int fd, const Bytes &recording, const std::atomic<bool> &quit) {
    std::uint8_t command[260];
    for (int answered = 0; answered < 2; ++answered) {
        if (read(fd, command, 4) != 4) return;
        if (command[3] > 0 && read(fd, command + 4, command[3]) != command[3]) return;
        const std::uint8_t complete[] = {0x04, 0x0E, 0x04, 0x01, command[1], command[2], 0x00};
        if (write(fd, complete, sizeof complete) != sizeof complete) return;
    }
    while (!quit) {
        if (send(fd, recording.data(), recording.size(), MSG_NOSIGNAL) < 0) return;
    }
}

void scan_path(benchmark::State &state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    const Bytes recording = recorded_events();
    std::atomic<bool> quit{false};
    std::thread peer(controller_side, fds[1], std::cref(recording), std::cref(quit));

    std::FILE *sink = std::fopen("/dev/null", "w");
    veltra::tool::CaptureOptions options;
    veltra::tool::ReportPrinter printer(options, sink);
    hci::Controller controller(hci::Transport(fds[0], "socketpair"));
    std::uint64_t reports = 0;
    const hci::Status started = controller.start_scanning({}, [&](const hci::Report &report) {
        printer.print(report, hci::btsnoop_time(std::chrono::system_clock::now()));
        ++reports;
    });
    if (!started) {
        state.SkipWithError(started.error.c_str());
    } else {
        const long rss_before = peak_rss_kib();
        for (auto _ : state) {
            if (hci::Status s = controller.wait_for_reports(std::chrono::milliseconds(10)); !s) {
                state.SkipWithError(s.error.c_str());
                break;
            }
        }
        state.counters["reports_per_s"] =
            benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kIsRate);
        state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_rss_kib() - rss_before);
        state.counters["reports"] = static_cast<double>(reports);
    }
    quit = true;
    shutdown(fds[1], SHUT_RDWR);
    peer.join();
    close(fds[1]);
    std::fclose(sink);
}

// Reports decoded and printed, wall-clock: the writer runs on another core
// as a controller would.
BENCHMARK(scan_path)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
