// The test device on its own, for trying send and scan by hand on btvirt:
//   radio_test_device unix:/tmp/bt-server-le KEYHEX SECONDS
// Prints what it hears and answers the first command with a state report.
#include "support/air.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace veltra::radio_test;

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s HCI KEYHEX SECONDS\n", argv[0]);
        return 2;
    }
    const Bytes key = unhex(argv[2]);
    if (key.size() != 4) {
        std::fprintf(stderr, "the key is 8 hex digits\n");
        return 2;
    }
    TestDevice device(argv[1], veltra::hci::CommandSet::automatic, key.data(),
                      state_report_ad(key.data()));
    if (!device.problem().empty()) {
        std::fprintf(stderr, "%s\n", device.problem().c_str());
        return 1;
    }
    std::fprintf(stderr, "test device: scanning\n");
    const auto heard = device.heard(1, std::chrono::seconds(std::atoi(argv[3])));
    for (const Heard &h : heard)
        std::printf("heard %s %s -> %s\n", h.addr.c_str(), hex(h.ad).c_str(), h.report.c_str());
    std::fflush(stdout);
    // Long enough for the answer to be switched on and heard.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("answered: %s\n", device.answered() ? "yes" : "no");
    return 0;
}
