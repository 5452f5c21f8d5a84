// The retained copy of each advertiser's latest report: published when what
// the device says changes (or again every retain_every_s), cleared once it
// has not been heard for forget_after_s, and never kept for more than a
// bounded number of advertisers, so that random addresses cannot fill the
// broker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace veltra::gateway {

struct DeviceCopyOptions {
    std::uint32_t retain_every_s = 0; // 0: on change only
    std::uint32_t forget_after_s = 3600;
    std::size_t limit = 1024; // advertisers with a retained copy
};

class DeviceCopies {
  public:
    explicit DeviceCopies(const DeviceCopyOptions &options) : options_(options) {}

    // A report line heard from addr at now_ms (steady milliseconds): true
    // when it is to be published as the device's retained copy. Advertisers
    // pushed out by the bound are added to cleared.
    bool heard(const std::string &addr, const std::string &line, std::uint64_t now_ms,
               std::vector<std::string> &cleared);
    // The advertisers not heard for forget_after_s, forgotten now: their
    // retained copies are to be cleared.
    std::vector<std::string> forget(std::uint64_t now_ms);

  private:
    struct Device {
        std::string state;
        std::uint64_t published_ms = 0;
        std::uint64_t heard_ms = 0;
    };

    DeviceCopyOptions options_;
    std::map<std::string, Device> devices_;
};

} // namespace veltra::gateway
