// Both driver packets for any body, body length and packet mode. The radio
// frame must equal the one the bit-serial whitening and CRC functions build,
// and a valid body frame must decode from its Android packet to the report
// that the same body gives in the clear.
#include "fuzz_input.hpp"
#include "support/literal_radio_frame.hpp"

#include <veltra/veltra.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace veltra::harness;

namespace {

// Six sync bytes and 16 body bytes leave the last 2 of the 24 frame bytes for veltra_txdata_handle
// to fill.
constexpr std::uint8_t kSync[6] = {0x71, 0x0F, 0x55, 0xC3, 0xC2, 0xC1};
constexpr std::uint8_t kAdvHead[7] = {0x02, 0x01, 0x1A, 0xFF, 0xFF, 0xF0, 0xFF};
constexpr std::size_t kRadioBody = 16;
// The longest body that fits both outputs: 22 + 10 fills the 32 bytes of the Linux packet, 22 + 2
// the 24 of the Android one.
constexpr std::size_t kMaxMarkerBody = 22;

// The literal frame, and veltra_txdata_handle doing the same on a buffer.
std::array<std::uint8_t, 24> reference_frame(const std::uint8_t *body) {
    std::array<std::uint8_t, 24> frame;
    literal_radio_frame(body, frame.data());
    // The frame starts at offset 15, and 15 + 24 gives the 39 bytes: sync at 15 to 20, body at 21
    // to 36, and two zero bytes at the end.
    std::uint8_t handled[39] = {};
    std::memcpy(handled + 15, kSync, sizeof kSync);
    std::memcpy(handled + 21, body, kRadioBody);
    veltra_txdata_handle(handled);
    require(std::equal(frame.begin(), frame.end(), handled + 15), "veltra_txdata_handle differs");
    return frame;
}

// Callers pass at most 24 bytes, so with the two in front 26 of the 32 are used and the rest stay
// zero.
char *decode_behind_company_id(const std::uint8_t *bytes, std::size_t n) {
    std::uint8_t input[32] = {0xF0, 0xFF};
    std::memcpy(input + 2, bytes, n);
    return veltra_upload_parse(input, static_cast<int>(n) + 2);
}

// A radio frame or device data decodes to the report of its descrambled body.
void check_round_trip(const std::uint8_t *body, std::size_t body_len, const std::uint8_t *packet,
                      std::size_t packet_len) {
    // Callers pass a body_len of 16 or 22, so the copy fits and the payload is 12 or 18 bytes.
    std::uint8_t plain[kMaxMarkerBody];
    std::memcpy(plain, body, body_len);
    hx_ble_veltra_header_encrty(plain, plain, 4);
    const int payload_len = static_cast<int>(body_len) - 4;
    const bool radio = body_len == kRadioBody;
    const bool request = header_type(plain) == 1;
    // Device data in the clear carries a discovery request's payload as is.
    if (radio || !request) hx_ble_veltra_encrty(plain + 4, plain + 4, payload_len, global_keys);
    // The checksum covers the descrambled bytes, so it must come after both steps above. A body
    // that does not match ends the check without a failure, as arbitrary input need not be valid.
    if (hx_ble_veltra_checksum(plain, static_cast<int>(body_len)) != plain[3]) return;

    char *from_packet = decode_behind_company_id(packet, packet_len);
    require_same_report(from_packet, analyzeHarbexProtocol(plain, plain + 4, payload_len, nullptr),
                        "packet and body decode differently");
    // The bare 16-byte body must also decode like its 24-byte frame; discovery requests are left
    // out of this comparison.
    if (radio && !request) {
        require_same_report(decode_behind_company_id(packet, packet_len),
                            decode_behind_company_id(body, body_len),
                            "radio frame and V1 input decode differently");
    }
}

// Here packet points at the two marker bytes, which in the Linux packet lie 8 bytes in.
void check_marker(const std::uint8_t *packet, std::uint8_t pkt_mode, const std::uint8_t *body,
                  std::size_t body_len, bool android) {
    std::uint8_t marker[2] = {0xA5, 0x5A};
    if (pkt_mode == VELTRA_PKT_5AA5) {
        marker[0] = 0x5A;
        marker[1] = 0xA5;
    } else if (pkt_mode == VELTRA_PKT_CHECKSUM && android) {
        // Only the Android packet carries the body's checksum; in this mode the Linux one must
        // keep A5 5A, like any mode not named here.
        marker[0] = 0xAA;
        marker[1] = hx_sum_crc8(body, static_cast<std::uint8_t>(body_len));
    }
    require(packet[0] == marker[0] && packet[1] == marker[1], "marker");
    require(std::equal(body, body + body_len, packet + 2), "marker-mode body changed");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return start_decoding();
}

// Input: packet mode, body length, body bytes (missing ones read as 0).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t pkt_mode = data[0];
    const std::uint8_t body_len = data[1];
    // The block has exactly the body's size, so a memory checker can catch a read past it; a zero
    // length still gets one byte, because calloc of 0 may return null.
    auto *body = static_cast<std::uint8_t *>(std::calloc(body_len == 0 ? 1 : body_len, 1));
    // Takes the shorter of the two lengths: with a body_len of 16 and 5 bytes left, 5 are copied
    // and 11 stay 0.
    std::memcpy(body, data + 2, std::min<std::size_t>(size - 2, body_len));
    auto *linux_out = static_cast<std::uint8_t *>(std::malloc(32));
    auto *android_out = static_cast<std::uint8_t *>(std::malloc(24));

    const int n_linux = veltra_linux_drv_pkt(body, body_len, linux_out, pkt_mode);
    const int n_android = veltra_android_drv_pkt(body, body_len, android_out, pkt_mode);

    if (pkt_mode == VELTRA_PKT_RADIO) {
        const bool fits = body_len == kRadioBody;
        require(n_linux == (fits ? 32 : 0) && n_android == (fits ? 24 : 0), "radio packet length");
        if (fits) {
            const auto frame = reference_frame(body);
            require(std::equal(frame.begin(), frame.end(), android_out), "android radio frame");
            // The first byte counts those after it: 7 of head and 24 of frame make 31.
            require(linux_out[0] == 31 && std::equal(kAdvHead, kAdvHead + 7, linux_out + 1) &&
                        std::equal(frame.begin(), frame.end(), linux_out + 8),
                    "linux radio frame");
            check_round_trip(body, body_len, android_out, 24);
        }
    } else {
        // An empty body fits too and gives packets of 10 and 2 bytes; a longer one than 22 must
        // give 0 from both.
        const bool fits = body_len <= kMaxMarkerBody;
        require(n_linux == (fits ? body_len + 10 : 0) && n_android == (fits ? body_len + 2 : 0),
                "marker packet length");
        if (fits) {
            require(linux_out[0] == body_len + 9 &&
                        std::equal(kAdvHead, kAdvHead + 7, linux_out + 1),
                    "linux head");
            check_marker(linux_out + 8, pkt_mode, body, body_len, false);
            check_marker(android_out, pkt_mode, body, body_len, true);
            // Asks the packet rather than the mode, since several mode values can lead to the A5
            // 5A marker.
            const bool device_data = android_out[0] == 0xA5 && android_out[1] == 0x5A;
            if (device_data && body_len == kMaxMarkerBody)
                check_round_trip(body, body_len, android_out, 24);
        }
    }
    std::free(body);
    std::free(linux_out);
    std::free(android_out);
    return 0;
}
