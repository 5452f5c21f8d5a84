// Records HCI traffic as a btsnoop file with the H:4 datalink (1002), which
// `decode --btsnoop` and `btmon -r` read back.
#pragma once

#include "hci.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace veltra::hci {

// Microseconds from the btsnoop epoch (year 0) to 1970-01-01.
constexpr std::uint64_t kBtsnoopUnixEpoch = 0x00dcddb30f2f8000ULL;

// A wall-clock time in btsnoop's count: microseconds since year 0.
std::uint64_t btsnoop_time(std::chrono::system_clock::time_point when);

class CaptureWriter {
  public:
    CaptureWriter() = default;
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter &) = delete;
    CaptureWriter &operator=(const CaptureWriter &) = delete;

    // Creates or truncates the file and writes its header.
    Status open(const std::string &path);
    // One record, stamped now. The first write that fails is said here, with
    // its reason, and again by close(); nothing more is recorded after it.
    Status record(const std::uint8_t *packet, std::size_t len, bool from_controller);
    // Flushes and closes; says whether every record reached the file.
    Status close();

  private:
    Status failure() const;

    std::FILE *file_ = nullptr;
    std::string path_;
    int error_ = 0; // errno of the first write that failed
};

} // namespace veltra::hci
