// The one way the decoder and the tool's explain read received bytes: a
// cursor over (pointer, length) whose every take is checked. A take that runs
// past the end yields zeros or nothing and leaves the reader exhausted, so a
// reader takes field after field and asks once, at the end, whether they
// were all there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace veltra::protocol {

class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
    ByteReader(const std::uint8_t *data, std::size_t len) : rest_(data, len) {}

    // False once any take asked for more than was left.
    bool ok() const { return ok_; }
    // What is still unread, without taking it.
    std::span<const std::uint8_t> rest() const { return rest_; }

    // Exactly n bytes, or nothing (and the reader exhausted).
    std::span<const std::uint8_t> bytes(std::size_t n) {
        if (n > rest_.size()) {
            ok_ = false;
            rest_ = {};
            return {};
        }
        const auto taken = rest_.first(n);
        rest_ = rest_.subspan(n);
        return taken;
    }

    // Up to n bytes: those of them that are there; nothing for n of 0 or less.
    // For fields whose length comes from the frame itself.
    std::span<const std::uint8_t> upto(int n) {
        const std::size_t wanted = n > 0 ? static_cast<std::size_t>(n) : 0;
        return bytes(wanted < rest_.size() ? wanted : rest_.size());
    }

    void skip(std::size_t n) { bytes(n); }

    std::uint8_t u8() { return static_cast<std::uint8_t>(le(1)); }
    std::int8_t s8() { return static_cast<std::int8_t>(u8()); }
    std::uint16_t le16() { return static_cast<std::uint16_t>(le(2)); }
    std::uint32_t le24() { return le(3); }
    std::uint32_t le32() { return le(4); }
    std::uint32_t be24() { return be(3); }

  private:
    std::uint32_t le(std::size_t width) {
        std::uint32_t value = 0;
        const auto field = bytes(width);
        for (std::size_t i = field.size(); i-- > 0;)
            value = value << 8 | field[i];
        return value;
    }

    std::uint32_t be(std::size_t width) {
        std::uint32_t value = 0;
        for (const std::uint8_t byte : bytes(width))
            value = value << 8 | byte;
        return value;
    }

    std::span<const std::uint8_t> rest_;
    bool ok_ = true;
};

} // namespace veltra::protocol
