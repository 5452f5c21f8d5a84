// A factory-fresh emulated device on its own, for the Python tests and for
// trying provisioning by hand on btvirt:
//   radio_fresh_device HCI DID KEY                   asks to join, then answers
//   radio_fresh_device HCI DID KEY ADDR NETWORK_KEY  configured already
// DID is 12 hex digits, the keys 8. Runs until standard input closes or
// SIGTERM; says "ready" on standard output once it is on the air.
#include "support/fresh_device.hpp"

#include <veltra/veltra.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

using namespace veltra::radio_test;

namespace {

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_signal(int) {
    g_stop = 1;
}

template <std::size_t N> bool fill(std::array<std::uint8_t, N> &out, const char *text) {
    const Bytes bytes = unhex(text);
    if (bytes.size() != N) return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    FreshDevice::Identity id;
    DeviceKey network{};
    if ((argc != 4 && argc != 6) || !fill(id.did, argv[2]) || !fill(id.key, argv[3]) ||
        (argc == 6 && !fill(network, argv[5]))) {
        std::fprintf(stderr, "usage: %s HCI DID KEY [ADDR NETWORK_KEY]\n", argv[0]);
        return 2;
    }
    // The library's frame lines would mix with "ready".
    veltra_set_log_function([](void *, const char *) {}, nullptr);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    const auto device =
        argc == 6 ? std::make_unique<FreshDevice>(
                        argv[1], id, static_cast<std::uint16_t>(std::strtoul(argv[4], nullptr, 0)),
                        network)
                  : std::make_unique<FreshDevice>(argv[1], id);
    if (!device->problem().empty()) {
        std::fprintf(stderr, "%s\n", device->problem().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char byte;
    while (g_stop == 0) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, 100) > 0 && read(STDIN_FILENO, &byte, 1) <= 0) break;
    }
    return 0;
}
