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

#include <memory>
#include <string>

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
