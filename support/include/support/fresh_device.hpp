// An emulated device as it leaves the factory: it asks to join with
// discovery requests carrying its identifier and its own key until a
// configuration frame names it, then takes the address and the network key
// and answers status and timer queries, address and room changes with
// reports built by the library's rules. A real device's answers may differ.
#pragma once

#include "support/air.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace veltra::radio_test {

using Did = std::array<std::uint8_t, 6>;
using DeviceKey = std::array<std::uint8_t, 4>;

class FreshDevice {
  public:
    enum class Behaviour {
        joins,       // asks, takes its configuration, answers
        mute,        // asks and takes its configuration, never answers
        foreign_key, // asks in a radio frame scrambled with a key not the network's
        malformed,   // asks with a body frame whose checksum is wrong
    };
    struct Identity {
        Did did;
        DeviceKey key;
        std::uint16_t dev_type = 0x0102;
        std::uint8_t protocol = 2;
        std::uint8_t cnt = 7;
    };

    FreshDevice(const std::string &hci, const Identity &identity,
                Behaviour behaviour = Behaviour::joins);
    // A device configured already, at addr with the network key.
    FreshDevice(const std::string &hci, const Identity &identity, std::uint16_t addr,
                const DeviceKey &network_key);
    ~FreshDevice();
    FreshDevice(const FreshDevice &) = delete;
    FreshDevice &operator=(const FreshDevice &) = delete;

    // Empty once it runs, or what went wrong.
    const std::string &problem() const { return problem_; }
    // Its address once configured.
    std::optional<std::uint16_t> address() const;
    std::optional<DeviceKey> network_key() const;
    std::optional<std::uint8_t> room() const;
    // The queries it has answered.
    int answered() const { return answered_; }

  private:
    void start(const std::string &hci);
    void run();
    void heard(const hci::Report &report);
    void take_command(const Bytes &clear);

    Identity identity_;
    Behaviour behaviour_;
    std::string problem_;
    std::unique_ptr<hci::Controller> controller_;
    mutable std::mutex mutex_;
    std::optional<std::uint16_t> addr_;
    std::optional<DeviceKey> network_key_;
    std::optional<std::uint8_t> room_;
    Bytes pending_; // an answer to put on the air
    std::atomic<int> answered_{0};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// The advertising data of a discovery request as the device sends it.
Bytes discovery_request_ad(const FreshDevice::Identity &identity, FreshDevice::Behaviour behaviour);

} // namespace veltra::radio_test
