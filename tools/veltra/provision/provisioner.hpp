// Bringing devices into the network on one open radio: the discovery frame
// on the air while devices ask to join, the configuration frame for one of
// them under its own key, and the status query that confirms it answers at
// its new address under the network key. A device's own key, like the
// network key, is never printed.
#pragma once

#include "exchange.hpp"
#include "key.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veltra::tool {

// A device that asked to join, from its discovery request.
struct Asking {
    std::string did; // 12 hex digits
    int protocol = 0;
    int dev_type = 0;
    int rssi = 0;
    std::string advertiser; // the advertiser's address, as scan prints it
    Bytes dev_key;          // a secret: never printed
    std::uint8_t cnt = 0;
};

// The discovery request in a library report, or nullopt.
std::optional<Asking> asking_of(const std::string &report);

struct AddressRange {
    std::uint16_t first = 1;
    std::uint16_t last = 0x0FFF;
};
// "FIRST-LAST", each 0 to 0x0FFF; the problem, or empty.
std::string address_range_problem(const std::string &text);
AddressRange parse_address_range(const std::string &text);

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

    // The addresses heard in the network or given in this session.
    const std::set<std::uint16_t> &in_use() const { return in_use_; }
    // The lowest address of the range not in use whose low byte is not 0
    // (a status query cannot name those alone), or nullopt.
    std::optional<std::uint16_t> next_free(const AddressRange &range) const;

  private:
    // Notes what the advertisement tells; the discovery requests in it.
    std::vector<Asking> take(const hci::Report &advert);
    Confirmation confirm(std::uint16_t addr);
    ExchangeEnd send(const Encoded &frame);

    Radio &radio_;
    Key key_;
    ProvisionTimes times_;
    bool verbose_;
    std::set<std::uint16_t> in_use_;
    std::set<std::string> asked_;     // identifiers handed over
    std::set<std::string> explained_; // data whose reason was said
};

} // namespace veltra::tool
