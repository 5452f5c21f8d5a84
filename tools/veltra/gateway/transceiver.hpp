// What the gateway needs of a radio: put one advertisement on the air for a
// while, and hear advertisements the rest of the time. The HCI layer is one
// radio; tests can stand in their own.
#pragma once

#include "hci.hpp"
#include "hex.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace veltra::gateway {

using tool::Bytes;

struct Advert {
    Bytes linux_packet;              // the library's Linux packet: length byte, advertising data
    std::uint8_t channel_map = 0x07; // bit 0 channel 37, bit 1 38, bit 2 39
    std::uint32_t duration_ms = 1000;
};

// An advertisement heard, valid during the call, and when (microseconds
// since year 0, as btsnoop records count them).
using HeardSink = std::function<void(const hci::Report &, std::uint64_t time)>;

class Transceiver {
  public:
    virtual ~Transceiver() = default;

    // Advertises for the advert's duration, then stops; what is heard
    // meanwhile goes to heard. Empty on success, otherwise the reason.
    virtual std::string advertise(const Advert &advert, const HeardSink &heard) = 0;

    // Listens for up to timeout_ms, or until interrupt() is called. Empty on
    // success, otherwise the reason (the radio is then unusable).
    virtual std::string listen(int timeout_ms, const HeardSink &heard) = 0;

    // Hears afresh from now: advertisers that go on advertising the same
    // data are heard again, as a scan started now hears them (some
    // controllers report such an advertiser once per scan). Empty on
    // success, otherwise the reason.
    virtual std::string hear_afresh() { return {}; }

    // Makes the listen running now, or the next one, return at once. Safe
    // from any thread and from a signal handler.
    virtual void interrupt() = 0;
};

} // namespace veltra::gateway
