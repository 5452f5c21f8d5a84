// Where a catalogue row's arguments come from, outside the tool. InputSource
// reads them from a fuzz input and hands out buffers of exactly the size it
// claims, so that the sanitizers see any byte read past them; ValidSource
// gives valid arguments and records them in InputSource's format, which makes
// it both the seed writer of the commands target and an allocation-free
// caller for tests.
#pragma once

#include <command_catalogue.hpp>

#include <veltra/veltra.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace veltra::harness {

using catalogue::Arguments;
using catalogue::Command;

// Largest body frame; an out buffer never needs more room.
inline constexpr std::uint32_t kMaxFrame = 22;
// Data longer than this is handed over as this many bytes: the command must
// refuse such a length before it reads that far.
inline constexpr std::size_t kMaxDataBytes = 64;
// Commands without an address limit get at most this many addresses, each
// one readable.
inline constexpr std::uint32_t kMaxUncheckedAddrs = 1024;
// What an out buffer holds before a command writes it.
inline constexpr std::uint8_t kUntouched = 0xEE;

inline std::string function_of(const Command &row) {
    return "veltra_" + std::string(row.name);
}

inline bool one_byte_length(const Command &row, std::size_t index) {
    return row.params()[index + 1].type == catalogue::CType::U8;
}

// The key that scrambled the payload of a frame the row returned, given the
// optional key block the call passed.
inline const std::uint8_t *payload_key_of(const Command &row, const std::uint8_t *optional_block) {
    switch (row.payload_key) {
    case catalogue::PayloadKey::Network:
        return global_keys;
    case catalogue::PayloadKey::DevKeyOrWhiteKey:
        return optional_block != nullptr ? optional_block : white_key;
    case catalogue::PayloadKey::WhiteKey:
        return white_key;
    }
    return global_keys;
}

// Reads the fuzz input front to back; missing bytes read as 0. A pointer is
// NULL when its selector byte is 0.
class InputSource final : public Arguments {
  public:
    InputSource(const std::uint8_t *input, std::size_t size) : input_(input), size_(size) {}
    InputSource(const InputSource &) = delete;
    InputSource &operator=(const InputSource &) = delete;
    ~InputSource() override {
        for (void *p : owned_)
            std::free(p);
    }

    std::uint8_t u8() { return pos_ < size_ ? input_[pos_++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t lo = u8();
        return static_cast<std::uint16_t>(lo | u8() << 8);
    }
    std::uint32_t u32() {
        const std::uint32_t lo = u16();
        return lo | static_cast<std::uint32_t>(u16()) << 16;
    }

    std::uint32_t value(const Command &row, std::size_t index) override {
        switch (row.params()[index].type) {
        case catalogue::CType::U8:
            return u8();
        case catalogue::CType::U16:
            return u16();
        default:
            return u32();
        }
    }

    Bytes bytes(const Command &row, std::size_t index) override {
        const catalogue::Param &p = row.params()[index];
        const bool present = u8() != 0;
        if (p.kind == catalogue::Kind::Block) {
            const std::uint8_t *block = present ? fill(p.max) : nullptr;
            if (!p.required) optional_block_ = block;
            return {block, p.max};
        }
        if (one_byte_length(row, index)) {
            const std::uint8_t len = u8();
            return {present ? fill(len) : nullptr, len};
        }
        const int len = static_cast<int>(u32());
        const std::size_t n = len < 0 ? 0 : std::min(static_cast<std::size_t>(len), kMaxDataBytes);
        return {present ? fill(n) : nullptr, len};
    }

    Addresses addresses(const Command &row, std::size_t index) override {
        const catalogue::Param &p = row.params()[index];
        const bool present = u8() != 0;
        std::uint32_t count = u32();
        std::uint32_t n = count;
        if (!p.count_checked) {
            count %= kMaxUncheckedAddrs + 1;
            n = count;
        } else if (count > p.max) {
            n = p.max + 1;
        }
        if (!present) return {nullptr, count};
        auto *list = static_cast<std::uint16_t *>(own(n * sizeof(std::uint16_t)));
        for (std::uint32_t i = 0; i < n; ++i)
            list[i] = u16();
        return {list, count};
    }

    // Filled with kUntouched, so that a caller can tell whether it was written.
    Out out() override {
        const bool present = u8() != 0;
        const std::uint32_t len = u32();
        out_size_ = len < kMaxFrame ? len : kMaxFrame;
        std::uint8_t *bytes = nullptr;
        if (present) {
            bytes = static_cast<std::uint8_t *>(own(out_size_));
            std::memset(bytes, kUntouched, out_size_);
        }
        out_ = {bytes, len};
        return out_;
    }

    // The out buffer of the last out() call and the room it really has.
    Out last_out() const { return out_; }
    std::size_t last_out_size() const { return out_size_; }
    const std::uint8_t *optional_block() const { return optional_block_; }

  private:
    void *own(std::size_t n) {
        // malloc(0) still gives a distinct pointer that must not be touched.
        void *p = std::malloc(n);
        owned_.push_back(p);
        return p;
    }
    const std::uint8_t *fill(std::size_t n) {
        auto *p = static_cast<std::uint8_t *>(own(n));
        for (std::size_t i = 0; i < n; ++i)
            p[i] = u8();
        return p;
    }

    const std::uint8_t *input_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::vector<void *> owned_;
    Out out_{nullptr, 0};
    std::size_t out_size_ = 0;
    const std::uint8_t *optional_block_ = nullptr;
};

// Valid arguments from fixed buffers, recorded as InputSource reads them.
// Allocates nothing.
class ValidSource final : public Arguments {
  public:
    // short_forms: every one-byte value 0 (12-byte payloads, group 0).
    explicit ValidSource(bool short_forms = false) : short_forms_(short_forms) {}

    std::uint32_t value(const Command &row, std::size_t index) override {
        switch (row.params()[index].type) {
        case catalogue::CType::U8:
            return put(short_forms_ ? 0 : next_byte());
        case catalogue::CType::U16: {
            // Addresses above 255 give the frame an address nibble.
            const auto v = static_cast<std::uint16_t>(0x0100 | next_byte());
            put(static_cast<std::uint8_t>(v));
            put(static_cast<std::uint8_t>(v >> 8));
            return v;
        }
        default: {
            const std::uint32_t v = 0x00010200u | next_byte();
            put_u32(v);
            return v;
        }
        }
    }
    Bytes bytes(const Command &row, std::size_t index) override {
        const catalogue::Param &p = row.params()[index];
        put(1);
        if (p.kind == catalogue::Kind::Block) {
            for (std::size_t i = 0; i < p.max; ++i)
                put(kBytes[i]);
            if (!p.required) optional_block_ = kBytes.data();
            return {kBytes.data(), p.max};
        }
        constexpr std::size_t len = 3; // within every command's room
        if (one_byte_length(row, index)) {
            put(len);
        } else {
            put_u32(len);
        }
        for (std::size_t i = 0; i < len; ++i)
            put(kBytes[i]);
        return {kBytes.data(), len};
    }
    Addresses addresses(const Command &, std::size_t) override {
        put(1);
        put_u32(kAddrs.size());
        for (std::uint16_t a : kAddrs) {
            put(static_cast<std::uint8_t>(a));
            put(static_cast<std::uint8_t>(a >> 8));
        }
        return {kAddrs.data(), kAddrs.size()};
    }
    Out out() override {
        put(1);
        put_u32(kMaxFrame);
        return {out_.data(), kMaxFrame};
    }

    // The arguments drawn so far, in InputSource's format.
    const std::uint8_t *record() const { return record_.data(); }
    std::size_t record_size() const { return used_; }
    const std::uint8_t *out_bytes() const { return out_.data(); }
    const std::uint8_t *optional_block() const { return optional_block_; }

  private:
    static constexpr std::array<std::uint8_t, 32> kBytes = {
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
        0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
        0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20};
    static constexpr std::array<std::uint16_t, 3> kAddrs = {0x0110, 0x0111, 0x0119};

    std::uint8_t next_byte() { return static_cast<std::uint8_t>(0x11 * ++scalars_); }
    std::uint8_t put(std::uint8_t b) {
        if (used_ < record_.size()) record_[used_++] = b;
        return b;
    }
    void put_u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            put(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    std::array<std::uint8_t, 512> record_{};
    std::size_t used_ = 0;
    int scalars_ = 0;
    bool short_forms_;
    std::array<std::uint8_t, kMaxFrame> out_{};
    const std::uint8_t *optional_block_ = nullptr;
};

} // namespace veltra::harness
