// A C++ host built through find_package(veltra) against an installed veltra:
// encodes a group control command with the long payload, wraps it behind the
// A5 5A marker, decodes it back as a scan record hands it over (company
// identifier apart) and prints the report.
#include <veltra/veltra.hpp>

#include <array>
#include <cstdint>
#include <cstdio>

int main() {
    constexpr std::array<std::uint8_t, 4> network_key = {0x11, 0x22, 0x33, 0x44};
    constexpr std::array<std::uint8_t, 2> command = {0x01, 0x64};

    veltra::variable_init(network_key, true);
    const auto frame = veltra::group_control(5, 0x0102, command, veltra::PayloadLength::long18);
    if (!frame) return 1;
    const auto packet = veltra::android_drv_pkt(*frame, veltra::PacketMode::marker_a55a);
    if (!packet) return 1;

    const veltra::Report report = veltra::decode(VELTRA_COMPANY_ID, *packet);
    if (!report) return 1;
    std::printf("report: %s\nversion: %s\n", report.c_str(), veltra_version());
    return 0;
}
