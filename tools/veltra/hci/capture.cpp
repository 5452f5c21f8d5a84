/*
 * Writes a btsnoop capture: open() puts down a 16-byte header, and record() adds a 24-byte head
 * and the packet each time. The first write error is kept in error_, which stops further records
 * and which close() reports once more.
 */
#include "capture.hpp"

#include <cerrno>
#include <cstring>

namespace veltra::hci {

namespace {

constexpr std::uint32_t kDatalinkH4 = 1002;
constexpr std::uint32_t kReceived = 1;
constexpr std::uint32_t kCommandOrEvent = 2;

// Btsnoop numbers are big-endian: 1002 in four bytes is 00 00 03 EA.
void put_be(std::uint8_t *out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

} // namespace

std::uint64_t btsnoop_time(std::chrono::system_clock::time_point when) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
    return kBtsnoopUnixEpoch + static_cast<std::uint64_t>(us.count());
}

CaptureWriter::~CaptureWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

Status CaptureWriter::open(const std::string &path) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return {"cannot create " + path + ": " + std::strerror(errno)};
    std::uint8_t header[16] = {'b', 't', 's', 'n', 'o', 'o', 'p', '\0'};
    put_be(header + 8, 1, 4);
    put_be(header + 12, kDatalinkH4, 4);
    if (std::fwrite(header, sizeof header, 1, file_) != 1) error_ = errno != 0 ? errno : EIO;
    return failure();
}

Status CaptureWriter::failure() const {
    if (error_ == 0) return {};
    return {"writing " + path_ + " failed: " + std::strerror(error_)};
}

Status CaptureWriter::record(const std::uint8_t *packet, std::size_t len, bool from_controller) {
    // An empty packet has no type byte to look at, so it is passed over as a success.
    if (file_ == nullptr || error_ != 0 || len == 0) return {};
    const std::uint8_t type = packet[0];
    std::uint32_t flags = from_controller ? kReceived : 0;
    // An event from the controller gets flags 3, a command sent to it 2, and received data 1.
    if (type == 0x01 || type == 0x04) flags |= kCommandOrEvent;
    const std::uint64_t stamp = btsnoop_time(std::chrono::system_clock::now());
    std::uint8_t head[24] = {};
    // The length goes in twice, as original and as included length, because packets are never cut
    // short.
    put_be(head, len, 4);
    put_be(head + 4, len, 4);
    put_be(head + 8, flags, 4);
    put_be(head + 16, stamp, 8);
    // A capture is read while it grows, and must survive a kill.
    errno = 0;
    if (std::fwrite(head, sizeof head, 1, file_) != 1 || std::fwrite(packet, len, 1, file_) != 1 ||
        std::fflush(file_) != 0) {
        error_ = errno != 0 ? errno : EIO;
    }
    return failure();
}

Status CaptureWriter::close() {
    if (file_ == nullptr) return failure();
    errno = 0;
    if (std::fclose(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
    // The stream is gone even when fclose fails, so clearing the pointer keeps the destructor from
    // closing it again.
    file_ = nullptr;
    return failure();
}

} // namespace veltra::hci
