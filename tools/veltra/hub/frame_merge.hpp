// One report per frame, however many gateways hear it. A frame is its bytes
// (the sequence number and the content are in them): the keyless frame that
// every gateway of the site derives alike from a frame under the network
// key, or the manufacturer data as heard of any other. Copies heard within
// the gather time of the first are one report listing every gateway that
// heard it, and copies heard later, while the frame keeps being heard within
// the window, are the same report again and are dropped.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace veltra::hub {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A controller that does not measure the signal says so: such a gateway
// ranks below every one that does.
inline constexpr int kNoRssi = -128;

struct Hearing {
    std::string gateway;
    int rssi = kNoRssi; // dBm, the strongest copy this gateway heard
};

// What the gateways publish of a frame: a keyless frame ("frame") or the
// manufacturer data as heard ("data"), as hex.
struct HeardFrame {
    bool keyless = false;
    std::string hex;

    auto operator<=>(const HeardFrame &) const = default;
};

struct MergedFrame {
    HeardFrame frame;
    std::vector<Hearing> gateways; // strongest first
};

class FrameMerger {
  public:
    // limit: frames held at once; a frame beyond it is dropped and counted.
    FrameMerger(milliseconds gather, milliseconds window, std::size_t limit);

    void offer(const HeardFrame &frame, const std::string &gateway, int rssi,
               Clock::time_point now);

    // The frames whose gather time is over, each once; forgets frames not
    // heard within the window.
    std::vector<MergedFrame> due(Clock::time_point now);

    std::size_t dropped() const { return dropped_; }

  private:
    struct Held {
        std::vector<Hearing> gateways;
        Clock::time_point first;
        Clock::time_point last;
        bool reported = false;
    };

    milliseconds gather_;
    milliseconds window_;
    std::size_t limit_;
    std::size_t dropped_ = 0;
    std::map<HeardFrame, Held> frames_;
};

} // namespace veltra::hub
