#include "scan.hpp"

#include "btsnoop.hpp"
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
    if (!radio.open(options.radio)) return 1;
    CaptureOptions printing;
    printing.dedup_ms = options.dedup_ms;
    printing.any_company = options.any_company;
    printing.all = options.all;
    ReportPrinter printer(printing, results);
    hci::Controller &controller = radio.controller();
    const hci::Status started = controller.start_scanning({}, [&](const hci::Report &report) {
        printer.print(report, hci::btsnoop_time(std::chrono::system_clock::now()));
        std::fflush(results);
    });
    if (!started) {
        complain(started.error);
        return 1;
    }
    std::fprintf(stderr, "veltra: scanning on %s with the %s commands\n", options.radio.hci.c_str(),
                 controller.extended() ? "extended" : "legacy");
    std::fflush(stderr);

    hci::Status waited;
    if (options.duration_s > 0) {
        waited = controller.wait_for_reports(
            milliseconds(static_cast<long long>(options.duration_s * 1000)));
    } else {
        while (waited && !radio.interrupted())
            waited = controller.wait_for_reports(kSlice);
    }
    const hci::Status stopped = controller.stop_scanning();
    const bool captured = radio.finish();
    if (!waited || !stopped) {
        complain(!waited ? waited.error : stopped.error);
        return 1;
    }
    return captured ? 0 : 1;
}

} // namespace veltra::tool
