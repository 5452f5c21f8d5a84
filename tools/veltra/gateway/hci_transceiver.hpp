// The gateway's radio on the tool's HCI layer: scanning all the time, and
// advertising alongside where the controller allows, otherwise in between.
#pragma once

#include "radio.hpp"
#include "transceiver.hpp"

#include <functional>

namespace veltra::gateway {

class HciTransceiver : public Transceiver {
  public:
    // radio: open and set up. on_signal: called once SIGINT or SIGTERM has
    // come, after the advertisement on the air has had its time.
    HciTransceiver(tool::Radio &radio, unsigned interval_ms, std::function<void()> on_signal);

    std::string advertise(const Advert &advert, const HeardSink &heard) override;
    std::string listen(int timeout_ms, const HeardSink &heard) override;
    std::string hear_afresh() override;
    void interrupt() override;

  private:
    std::string scan();
    void check_signal();

    tool::Radio &radio_;
    hci::Controller &controller_;
    unsigned interval_ms_;
    std::function<void()> on_signal_;
    const HeardSink *heard_ = nullptr;
    bool scanning_ = false;
};

} // namespace veltra::gateway
