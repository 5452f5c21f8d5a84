#include "scan.hpp"

#include "btsnoop.hpp"
#include "exit_status.hpp"
#include "streams.hpp"

namespace veltra::tool {

namespace {

using std::chrono::milliseconds;

// Without a duration, wake now and then to see a signal that came between
// two waits.
constexpr milliseconds kSlice{1000};

} // namespace

int run_scan(const ScanOptions &options, std::FILE *results) {
    Radio radio;
    if (!radio.open(options.radio)) return kFailure;
    CaptureOptions printing;
    printing.dedup_ms = options.dedup_ms;
    printing.any_company = options.any_company;
    printing.all = options.all;
    ReportPrinter printer(printing, results);
    hci::Controller &controller = radio.controller();
    // A reader that has gone (or a stop while a write waits for it) ends the
    // scan; the reason is said when the results are closed.
    bool output_failed = false;
    const hci::Status started = controller.start_scanning({}, [&](const hci::Report &report) {
        if (output_failed) return;
        printer.print(report, hci::btsnoop_time(std::chrono::system_clock::now()));
        if (std::fflush(results) != 0 || std::ferror(results) != 0) {
            output_failed = true;
            controller.stop();
        }
    });
    if (!started) {
        complain(started.error);
        return kFailure;
    }
    std::fprintf(stderr, "veltra: scanning on %s with the %s commands\n", options.radio.hci.c_str(),
                 controller.extended() ? "extended" : "legacy");
    std::fflush(stderr);

    const auto ended = [&] {
        return radio.interrupted() || output_failed || radio.capture_failed();
    };
    hci::Status waited;
    if (options.duration_ms > 0) {
        waited = controller.wait_for_reports(milliseconds(options.duration_ms));
    } else {
        while (waited && !ended())
            waited = controller.wait_for_reports(kSlice);
    }
    const hci::Status stopped = controller.stop_scanning();
    const bool captured = radio.finish();
    if (!waited || !stopped) {
        complain(!waited ? waited.error : stopped.error);
        return kFailure;
    }
    return captured && !output_failed ? kSuccess : kFailure;
}

} // namespace veltra::tool
