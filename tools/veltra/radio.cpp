/*
 * Opens an HCI controller from command-line options, runs timed advertisements on it and ties
 * SIGINT and SIGTERM to the wait in progress. Radio::open builds the controller, then hooks up the
 * capture and the signal handlers, and runs the setup last, so that both are in place by then. The
 * handler reaches the controller through a file-wide pointer, which the destructor clears.
 * controller() needs an open that got far enough to create one, and finish() comes last, to learn
 * whether the capture was written.
 */
#include "radio.hpp"

#include "quote.hpp"
#include "room.hpp"
#include "streams.hpp"

#include <csignal>

namespace veltra::tool {

namespace {

// The controller whose wait a signal ends; null before open and after the Radio is destroyed,
// which the handler has to allow for.
hci::Controller *g_waiting = nullptr;
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_signal(int) {
    // The flag is set before the wait is stopped, so that code woken by stop() already sees
    // interrupted() as true.
    g_interrupted = 1;
    give_up_blocked_writes();
    if (g_waiting != nullptr) g_waiting->stop();
}

} // namespace

void add_radio_options(CLI::App *app, RadioOptions &options, const std::string &timeout_option) {
    app->add_option("--hci", options.hci,
                    "Controller: hciN (the adapter for this tool alone, HCI user channel), "
                    "hciN:shared (beside bluetoothd, which keeps it), /dev/ttyXXX[:BAUD][,rtscts] "
                    "(H:4 serial) or unix:PATH (H:4 socket); default hci0")
        ->check(checked_by([](const std::string &name) {
            // Checking here makes a bad name a command-line error, before any device is touched;
            // the name is quoted in escaped, shortened form.
            const std::string problem = hci::transport_name_problem(name);
            return problem.empty() ? problem
                                   : quote_input(name) + " names no controller; " + problem;
        }))
        ->type_name("H")
        ->group("Controller");
    app->add_flag("--no-reset", options.no_reset, "Skip the HCI Reset at start")
        ->group("Controller");
    // Kept so that --extended can exclude it; with neither flag, open leaves the choice of command
    // set to the controller's setup.
    CLI::Option *legacy =
        app->add_flag("--legacy", options.legacy, "Use the legacy advertising and scan commands")
            ->group("Controller");
    app->add_flag("--extended", options.extended,
                  "Use the extended (LE 5.0) advertising and scan commands")
        ->excludes(legacy)
        ->group("Controller");
    app->add_option(timeout_option, options.timeout_ms,
                    "Milliseconds each HCI command waits for its answer (default 2000)")
        ->check(unlabelled(CLI::Range(1U, 60000U)))
        ->type_name("MS")
        ->group("Controller");
    app->add_option("--write-btsnoop", options.capture_path,
                    "Record the HCI traffic as a btsnoop file (H:4, as btmon -r reads)")
        ->type_name("FILE")
        ->group("Controller");
}

hci::Advertising advertising_of(const std::vector<std::uint8_t> &linux_packet,
                                std::uint8_t channel_map, unsigned interval_ms) {
    hci::Advertising adv;
    // The length byte is dropped: a packet of 03 AA BB CC gives the data AA BB CC. An empty packet
    // has no begin() + 1, so it leaves the data as it was.
    if (!linux_packet.empty()) adv.data.assign(linux_packet.begin() + 1, linux_packet.end());
    adv.channel_map = channel_map;
    adv.interval = std::chrono::milliseconds(interval_ms);
    return adv;
}

hci::Status advertise_for(hci::Controller &controller, const hci::Advertising &advertising,
                          std::chrono::milliseconds duration, Until until, bool &scanning) {
    using Clock = std::chrono::steady_clock;
    hci::Status started = controller.start_advertising(advertising);
    // The refusal is blamed on scanning only if scanning is on; otherwise the first error is
    // returned as it is.
    if (!started && scanning) {
        if (hci::Status s = controller.stop_scanning(); !s) return s;
        scanning = false;
        started = controller.start_advertising(advertising);
    }
    if (!started) return started;
    hci::Status waited;
    if (until == Until::stopped) {
        waited = controller.wait_for_reports(duration);
    } else {
        // A command that arrives, or a stop that must let this advertisement
        // finish, ends a wait and not the advertisement.
        const Clock::time_point end = Clock::now() + duration;
        for (Clock::time_point now = Clock::now(); waited && now < end; now = Clock::now()) {
            // The cast rounds down, so 0.4 ms left would become a wait of 0 ms and the loop would
            // spin until the end; the extra millisecond makes it 1.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now) +
                              std::chrono::milliseconds(1);
            waited = controller.wait_for_reports(left);
        }
    }
    // Advertising is switched off even when the wait failed. The wait's error is then the one
    // returned, being the earlier.
    const hci::Status stopped = controller.stop_advertising();
    return !waited ? waited : stopped;
}

Radio::~Radio() {
    if (g_waiting == controller_.get()) g_waiting = nullptr;
}

bool Radio::open(const RadioOptions &options) {
    hci::Transport transport;
    if (hci::Status s = hci::open_transport(options.hci, transport); !s) {
        complain(s.error);
        return false;
    }
    controller_ = std::make_unique<hci::Controller>(std::move(transport));
    controller_->set_timeout(std::chrono::milliseconds(options.timeout_ms));
    if (!options.capture_path.empty()) {
        if (hci::Status s = capture_.open(options.capture_path); !s) {
            complain(s.error);
            return false;
        }
        // The observer keeps a pointer to this Radio, which holds because a Radio can be neither
        // copied nor moved. After the first failed record it writes nothing more, so the failure
        // is reported once.
        controller_->set_observer([this](const std::uint8_t *packet, std::size_t len, bool in) {
            if (capture_failed_) return;
            if (hci::Status s = capture_.record(packet, len, in); !s) {
                capture_failed_ = true;
                complain(s.error);
                controller_->stop();
            }
        });
    }
    // Set before the handlers are installed, so that a signal arriving right after finds the
    // controller.
    g_waiting = controller_.get();
    // The braces leave sa_flags at zero, without SA_RESTART: a system call blocked when the signal
    // comes can return with EINTR instead of resuming.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    hci::SetupOptions setup;
    setup.reset = !options.no_reset;
    setup.commands = options.legacy     ? hci::CommandSet::legacy
                     : options.extended ? hci::CommandSet::extended
                                        : hci::CommandSet::automatic;
    if (hci::Status s = controller_->setup(setup); !s) {
        complain(s.error);
        return false;
    }
    // Setup can succeed while recording its traffic failed; that was complained about in the
    // observer, so it only needs the false here.
    return !capture_failed_;
}

bool Radio::interrupted() const {
    return g_interrupted != 0;
}

bool Radio::finish() {
    const hci::Status closed = capture_.close();
    if (!closed && !capture_failed_) complain(closed.error);
    return closed && !capture_failed_;
}

} // namespace veltra::tool
