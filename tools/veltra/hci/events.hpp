// What a controller sends, taken apart: the H:4 stream into packets and an
// event into its fields. Both read only through bounds checks, since a
// controller or a transport can send anything.
#pragma once

#include "hci.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltra::hci {

constexpr std::uint8_t kH4Command = 0x01;
constexpr std::uint8_t kH4Acl = 0x02;
constexpr std::uint8_t kH4Sco = 0x03;
constexpr std::uint8_t kH4Event = 0x04;
constexpr std::uint8_t kH4Iso = 0x05;

constexpr std::uint8_t kCommandComplete = 0x0E;
constexpr std::uint8_t kCommandStatus = 0x0F;
constexpr std::uint8_t kLeMeta = 0x3E;
constexpr std::uint8_t kLeAdvertisingReport = 0x02;
constexpr std::uint8_t kLeExtendedAdvertisingReport = 0x0D;

// A reader over (pointer, length) whose every take is checked: a take that
// would pass the end gives nothing and leaves the reader where it was.
class Pull {
  public:
    Pull(const std::uint8_t *data, std::size_t len) : data_(data), left_(len) {}

    const std::uint8_t *take(std::size_t n) {
        if (n > left_) return nullptr;
        const std::uint8_t *p = data_;
        data_ += n;
        left_ -= n;
        return p;
    }
    std::optional<std::uint8_t> u8() {
        const std::uint8_t *p = take(1);
        return p != nullptr ? std::optional<std::uint8_t>(*p) : std::nullopt;
    }
    std::optional<std::uint16_t> le16() {
        const std::uint8_t *p = take(2);
        if (p == nullptr) return std::nullopt;
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }
    std::size_t left() const { return left_; }
    const std::uint8_t *rest() const { return data_; }

  private:
    const std::uint8_t *data_;
    std::size_t left_;
};

// Splits received bytes into H:4 packets. A byte that cannot start a packet
// poisons the stream: there is no way to find the next packet boundary.
class H4Reader {
  public:
    void feed(const std::uint8_t *data, std::size_t len);

    enum class Next { packet, more, garbage };
    // packet: [packet, packet + len) is one whole packet, type byte first,
    // valid until the next feed. garbage: error says what arrived.
    Next next(const std::uint8_t *&packet, std::size_t &len, std::string &error);

  private:
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
};

struct Event {
    enum class Kind { other, command_complete, command_status, reports } kind = Kind::other;
    std::uint8_t code = 0;
    std::uint16_t opcode = 0; // of the command completed or pending
    std::uint8_t status = 0;
    const std::uint8_t *ret = nullptr; // Command Complete: return parameters after the status
    std::size_t ret_len = 0;
};

// Takes apart one HCI event (after the H:4 type byte). Advertising reports
// go to on_report one by one; a report that runs past the event ends the
// walk with an error, after the whole ones before it. Returns the problem,
// or empty.
std::string parse_event(const std::uint8_t *data, std::size_t len, Event &event,
                        const ReportHandler &on_report);

} // namespace veltra::hci
