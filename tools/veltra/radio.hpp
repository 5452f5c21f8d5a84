// What send and scan share: the controller options, opening and setting up
// the controller they name, the capture of its traffic, and SIGINT/SIGTERM
// ending the wait in progress, and a write of the results blocked on a
// reader that does not read. SIGPIPE is ignored once a radio is open: a
// reader that has gone is a write error, so that the controller is left
// with its scanning or advertising switched off.
#pragma once

#include "capture.hpp"
#include "hci.hpp"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltra::tool {

struct RadioOptions {
    std::string hci = "hci0";
    bool no_reset = false;
    bool legacy = false;
    bool extended = false;
    unsigned timeout_ms = 2000;
    std::string capture_path; // --write-btsnoop
};

// timeout_option names the HCI command timeout: rooms whose own --timeout
// is the wait for an answer call it --hci-timeout.
void add_radio_options(CLI::App *app, RadioOptions &options,
                       const std::string &timeout_option = "--timeout");

// The advertisement of a Linux packet (length byte first, as encode gives it):
// its advertising data on the channels of channel_map, every interval_ms.
hci::Advertising advertising_of(const std::vector<std::uint8_t> &linux_packet,
                                std::uint8_t channel_map, unsigned interval_ms);

// How long advertise_for keeps advertising.
enum class Until {
    stopped, // the duration, or until Controller::stop() (SIGINT, SIGTERM) ends the wait
    whole,   // the whole duration, whatever ends a wait early
};

// Advertises for duration and switches advertising off again: the one
// routine send and the gateway put a command on the air with. A controller
// that will not advertise while it scans (scanning true) has its scanning
// switched off (scanning then false) and is asked once more.
hci::Status advertise_for(hci::Controller &controller, const hci::Advertising &advertising,
                          std::chrono::milliseconds duration, Until until, bool &scanning);

// An open, set-up controller with its capture; interrupt() stops its wait.
class Radio {
  public:
    Radio() = default;
    ~Radio();
    Radio(const Radio &) = delete;
    Radio &operator=(const Radio &) = delete;

    // Opens, captures, sets up; on failure complains and returns false.
    bool open(const RadioOptions &options);
    hci::Controller &controller() { return *controller_; }
    // Whether SIGINT or SIGTERM arrived.
    bool interrupted() const;
    // Whether writing the capture failed: said when it happened, and the
    // wait in progress ended.
    bool capture_failed() const { return capture_failed_; }
    // Closes the capture; false (complained about) when it failed.
    bool finish();

  private:
    std::unique_ptr<hci::Controller> controller_;
    hci::CaptureWriter capture_;
    bool capture_failed_ = false;
};

} // namespace veltra::tool
