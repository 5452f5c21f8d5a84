// Bringing devices into the network on one open radio: the discovery frame
// on the air while devices ask to join, the configuration frame for one of
// them under its own key, and the status query that confirms it answers at
// its new address under the network key (network_book.hpp has what the
// gateway shares).
#pragma once

#include "exchange.hpp"
#include "key.hpp"
#include "network_book.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veltra::tool {

struct ProvisionTimes {
    std::chrono::milliseconds listen{10000};   // discovery frame on the air
    std::chrono::milliseconds configure{1000}; // each configuration or change
    std::chrono::milliseconds confirm{3000};   // the wait for the answer
    std::chrono::milliseconds survey{1500};    // all devices asked who is there
    unsigned interval_ms = 100;
};

// How one configuration or change went.
struct Confirmation {
    ExchangeEnd end = ExchangeEnd::timeout;
    std::string answer; // the report that confirmed it
};

class Provisioner {
  public:
    // verbose: say why each advertisement of this protocol that gave no
    // report was ignored.
    Provisioner(Radio &radio, const Key &key, const ProvisionTimes &times, bool verbose);

    // Asks every device for its status and notes the addresses that answer.
    ExchangeEnd survey();
    // The discovery frame on the air for the listening time; each device is
    // handed to asked once, which ends the listening by returning true.
    ExchangeEnd listen(const std::function<bool(const Asking &)> &asked);

    // The configuration frame for the device, then the confirmation.
    Confirmation configure(const Asking &device, std::uint16_t addr);
    // A command frame of the network, then the confirmation at addr.
    Confirmation change(const Args &command, std::uint16_t addr);

    // The lowest confirmable address of the range not heard in the network
    // nor given in this session, or nullopt.
    std::optional<std::uint16_t> next_free(const AddressRange &range) const {
        return book_.next_free(range);
    }

  private:
    Confirmation confirm(std::uint16_t addr);
    ExchangeEnd send(const Encoded &frame);
    ExchangeEnd on_air(const Encoded &frame, std::chrono::milliseconds time,
                       const std::function<bool(const std::vector<Asking> &)> &asking);

    Radio &radio_;
    Key key_;
    ProvisionTimes times_;
    NetworkBook book_;
    std::set<std::string> asked_; // identifiers handed over
};

} // namespace veltra::tool
