// What the gateway keeps for provisioning over MQTT: the requests waiting
// for the air (bounded; the broker's thread adds, the radio's thread takes),
// the listening window, the network book of the addresses in use, and the
// devices heard asking to join, with their own keys, in a bounded table that
// forgets those not heard for a while. The keys stay here: a device is
// listed by identifier, protocol and RSSI only.
#pragma once

#include "provision_message.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltra::gateway {

class ProvisionDesk {
  public:
    static constexpr std::size_t kMaxWaiting = 16;     // requests
    static constexpr std::size_t kMaxAsking = 32;      // devices in the table
    static constexpr std::uint64_t kForgetMs = 600000; // unheard this long: forgotten

    // False, leaving the request with the caller, when too many wait.
    bool push(ProvisionRequest &request);
    std::optional<ProvisionRequest> pop();

    // Opens the listening window, or keeps it open, until ms from now.
    void listen(std::uint32_t ms, std::uint64_t now_ms);
    // How long the window stays open, 0 when it is closed.
    std::uint64_t listening_left(std::uint64_t now_ms) const;

    // Every advertisement heard. Returns the devices to list: those asking
    // for the first time in this window. Outside a window only the devices
    // in the table are kept up to date.
    std::vector<tool::Asking> hear(const hci::Report &advert, std::uint64_t now_ms);

    // The device that asked with the identifier, or null.
    const tool::Asking *asking(const std::string &did, std::uint64_t now_ms) const;
    // A device that answers at its address asks no more.
    void joined(const std::string &did);
    // The address last given to the device in the table, 0 for none: a
    // configuration that went unconfirmed may be tried again with it.
    void gave(const std::string &did, std::uint16_t addr);
    std::uint16_t given(const std::string &did) const;

    tool::NetworkBook &book() { return book_; }

  private:
    struct Entry {
        tool::Asking asking;
        std::uint64_t heard_ms = 0;
        std::uint64_t listed_in = 0; // the window it was listed in
        std::uint16_t given = 0;
    };

    std::mutex mutex_; // for waiting_ alone
    std::deque<ProvisionRequest> waiting_;
    tool::NetworkBook book_{false};
    std::vector<Entry> table_;
    std::uint64_t until_ms_ = 0;
    std::uint64_t window_ = 0;
};

// The line a device asking to join is listed with: never its key.
std::string asking_line(const tool::Asking &asking, const std::string &time);

} // namespace veltra::gateway
