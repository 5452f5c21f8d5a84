// What provisioning needs to know of the network, the same for the tool and
// the gateway: the devices asking to join, heard in their discovery
// requests, and the addresses in use, heard in reports or given out; and the
// frames that bring a device in, all under the network key. A device's own
// key, like the network key, is never printed.
#pragma once

#include "command_args.hpp"
#include "hci.hpp"
#include "json_text.hpp"
#include "key.hpp"

#include <cstdint>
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

// The members a device asking to join is listed with: identifier, protocol,
// device type, RSSI (null where none was measured) and advertiser; never its
// key.
JsonText &add_asking_members(JsonText &line, const Asking &asking);

struct AddressRange {
    std::uint16_t first = 1;
    std::uint16_t last = 0x0FFF;
};
// "FIRST-LAST", each 0 to 0x0FFF; the problem, or empty.
std::string address_range_problem(const std::string &text);
AddressRange parse_address_range(const std::string &text);

// Whether a status query can name addr alone: not 0, nor one whose low byte
// is 0 (a status query reads those as a group).
bool confirmable(std::uint16_t addr);

class NetworkBook {
  public:
    // verbose: say why each advertisement of this protocol that gave no
    // report was ignored.
    explicit NetworkBook(bool verbose) : verbose_(verbose) {}

    // Notes the addresses the advertisement's reports come from; returns
    // its discovery requests.
    std::vector<Asking> take(const hci::Report &advert);

    // An address given out: in use from now on.
    void give(std::uint16_t addr) { in_use_.insert(addr); }
    bool in_use(std::uint16_t addr) const { return in_use_.count(addr) != 0; }
    // The lowest confirmable address of the range not in use, or nullopt.
    std::optional<std::uint16_t> next_free(const AddressRange &range) const;

  private:
    bool verbose_;
    std::set<std::uint16_t> in_use_;  // at most the 4096 addresses
    std::set<std::string> explained_; // data whose reason was said (verbose only)
};

// The discovery frame: devices that hear it ask to join.
Args discovery_command();
// Every device asked for its status.
Args survey_command();
// The configuration frame for the device: its new address and the network
// key, scrambled with the device's own key from its request.
Args configuration_command(const Asking &device, std::uint16_t addr);
// The status query that confirms a device answers at addr.
Args confirmation_query(std::uint16_t addr);

} // namespace veltra::tool
