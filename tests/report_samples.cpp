// Prints one report per line for every report kind, with random field values,
// each sent the way a peer sends it (scrambled, wrapped in one of the layouts
// a receiver accepts) and decoded by veltra_upload_parse. The report schema
// check validates these lines.
//
// Usage: report_samples [ROUNDS [SEED]]
#include <veltra/veltra.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::mt19937 rng;

std::uint8_t random_byte() {
    return static_cast<std::uint8_t>(rng() & 0xFF);
}
int random_below(int n) {
    return static_cast<int>(rng() % static_cast<unsigned>(n));
}
template <class T, std::size_t N> T pick(const std::array<T, N> &choices) {
    return choices[rng() % N];
}
Bytes random_bytes(std::size_t n) {
    Bytes bytes(n);
    for (std::uint8_t &byte : bytes)
        byte = random_byte();
    return bytes;
}
std::uint8_t opcode_byte(int opcode) {
    return static_cast<std::uint8_t>(random_below(16) << 4 | opcode);
}

const std::array<std::uint8_t, 4> kKey = {0x5C, 0x31, 0x9E, 0x07};

// Decodes data and prints the report; a rejection is a fault of the sample.
bool print_report(const Bytes &data) {
    char *report = veltra_upload_parse(data.data(), static_cast<int>(data.size()));
    if (report == nullptr) {
        std::fprintf(stderr, "report_samples: no report for an input built to give one\n");
        return false;
    }
    std::printf("%s\n", report);
    std::free(report);
    return true;
}

// Frames header type and payload as a peer would, scrambled, and wraps them
// in a layout chosen by payload length: a 12-byte payload as radio frame or
// in the clear, an 18-byte one behind the device-data marker.
bool send(int header_type, const Bytes &payload) {
    const auto lead =
        static_cast<std::uint8_t>(random_below(2) << 7 | header_type << 4 | random_below(16));
    Bytes frame(4 + payload.size());
    package_ble_veltra_body_without_encrty(static_cast<std::uint8_t>(header_type), lead & 0xF,
                                           random_byte(), random_byte(), lead >> 7, payload.data(),
                                           static_cast<int>(payload.size()), frame.data());
    hx_ble_veltra_header_encrty(frame.data(), frame.data(), 4);

    Bytes data{0xF0, 0xFF};
    const bool radio = payload.size() == 12 && random_below(2) == 0;
    // Discovery requests keep their payload in the clear outside a radio frame.
    if (radio || header_type != 1) {
        hx_ble_veltra_encrty(frame.data() + 4, frame.data() + 4, static_cast<int>(payload.size()),
                             kKey.data());
    }
    if (radio) {
        std::array<std::uint8_t, 24> packet{};
        veltra_android_drv_pkt(frame.data(), static_cast<std::uint8_t>(frame.size()), packet.data(),
                               0);
        data.insert(data.end(), packet.begin(), packet.end());
    } else {
        if (payload.size() == 18) data.insert(data.end(), {0xA5, 0x5A});
        data.insert(data.end(), frame.begin(), frame.end());
    }
    return print_report(data);
}

std::size_t payload_len() {
    return random_below(2) == 0 ? 12 : 18;
}

bool discovery_request() {
    return send(1, random_bytes(payload_len()));
}
// A random payload of a kind told apart by its opcode byte at P[at].
bool with_opcode(int header_type, std::size_t at, std::uint8_t opcode) {
    Bytes p = random_bytes(payload_len());
    p[at] = opcode;
    return send(header_type, p);
}

bool version_report() {
    return with_opcode(3, 0, opcode_byte(4));
}
bool state_report() {
    return with_opcode(4, 2, opcode_byte(random_below(2) == 0 ? 0 : 11));
}
bool light_timer_report() {
    return with_opcode(4, 2, 0x8A);
}
bool scene_timer_report() {
    return with_opcode(4, 2, 0x9D);
}
bool group_control_report() {
    return with_opcode(5, 0, opcode_byte(3));
}
bool scene_control_report() {
    return with_opcode(5, 0, opcode_byte(11));
}
bool device_control_report() {
    return with_opcode(5, 0, opcode_byte(2));
}
// A header type without reports, or a command opcode without one.
bool empty_report() {
    constexpr std::array<int, 4> kSilentTypes = {0, 2, 6, 7};
    constexpr std::array<int, 13> kSilentOpcodes = {0, 1, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15};
    if (random_below(2) == 0) return send(pick(kSilentTypes), random_bytes(payload_len()));
    return with_opcode(5, 0, opcode_byte(pick(kSilentOpcodes)));
}
bool gateway_status() {
    Bytes data = random_bytes(29);
    // Half of them in the state that shows the token.
    if (random_below(2) == 0) {
        data[11] = static_cast<std::uint8_t>(3 + random_below(253));
        data[12] = 0;
    }
    data[2] = hx_sum_crc8(data.data() + 3, 26);
    return print_report(data);
}

} // namespace

int main(int argc, char **argv) {
    const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
    rng.seed(argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1u);
    veltra_variable_init(kKey.data(), 1);
    // The library's framing prints nothing here: the frames are built
    // without its log lines, so standard output holds reports only.
    bool (*const kinds[])() = {discovery_request,    version_report,        state_report,
                               light_timer_report,   scene_timer_report,    group_control_report,
                               scene_control_report, device_control_report, gateway_status,
                               empty_report};
    bool ok = true;
    for (long round = 0; round < rounds; ++round) {
        for (const auto kind : kinds)
            ok = kind() && ok;
    }
    return ok ? 0 : 1;
}
