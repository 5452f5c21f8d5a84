// Radio input from anyone nearby: arbitrary bytes into every decoder entry
// point that takes them. Every report must be a JSON object that parses and
// prints back to itself; a body frame with a right checksum always gives one;
// a failing allocation leaks nothing.
#include "fuzz_input.hpp"

#include <veltra/veltra.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace veltra::harness;

namespace {

constexpr int kV1Len = 18;
constexpr int kV2Len = 26;
constexpr int kGatewayLen = 29;
constexpr int kMaxPayload = 18;

// A buffer of exactly n bytes, so that a read past the end is caught.
struct Exact {
    explicit Exact(const std::uint8_t *src, std::size_t n)
        : bytes(static_cast<std::uint8_t *>(std::malloc(n))) {
        std::memcpy(bytes, src, n);
    }
    Exact(const Exact &) = delete;
    Exact &operator=(const Exact &) = delete;
    ~Exact() { std::free(bytes); }
    std::uint8_t *bytes;
};

// Input byte 0 picks a payload length of 0 to 18; the header and payload
// follow. The frame is decoded as it is, then with its checksum made right.
void fuzz_protocol(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return;
    const int payload_len = data[0] % (kMaxPayload + 1);
    const std::size_t frame_len = 4 + static_cast<std::size_t>(payload_len);
    if (size < 1 + frame_len) return;
    Exact frame(data + 1, frame_len);
    take_report(analyzeHarbexProtocol(frame.bytes, frame.bytes + 4, payload_len, global_keys));
    frame.bytes[3] = hx_ble_veltra_checksum(frame.bytes, static_cast<int>(frame_len));
    require(take_report(analyzeHarbexProtocol(frame.bytes, frame.bytes + 4, payload_len, nullptr)),
            "no report for a frame with a right checksum");
}

// JSON hooks that fail one allocation and count what is still held.
struct Faults {
    int calls = 0;
    int fail_at = 0;
    long held = 0;
} faults;

void *failing_malloc(std::size_t n) {
    if (++faults.calls == faults.fail_at) return nullptr;
    void *p = std::malloc(n);
    if (p != nullptr) ++faults.held;
    return p;
}

void counting_free(void *p) {
    if (p != nullptr) --faults.held;
    std::free(p);
}

// The same input once more with allocation k failing, k from its last byte:
// no leak, and no report or a report that still parses.
void fuzz_failing_allocation(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return;
    faults = {0, 1 + data[size - 1] % 24, 0};
    HXJSON_Hooks hooks{failing_malloc, counting_free};
    HXJSON_InitHooks(&hooks);
    char *report = veltra_upload_parse(data, static_cast<int>(size));
    HXJSON_InitHooks(nullptr);
    require(faults.held == (report != nullptr ? 1 : 0), "allocation failure leaks");
    take_report(report);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return start_decoding();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const int len = static_cast<int>(size);
    take_report(veltra_upload_parse(data, len));
    switch (len) {
    case kV1Len:
        take_report(analyzeDataV1(data, len, global_keys));
        break;
    case kV2Len:
        take_report(analyzeDataV2(data, len, global_keys));
        take_report(analyzeDeviceDataV2(data, len, global_keys));
        break;
    case kGatewayLen:
        take_report(analyzeDataGateway(data, len));
        break;
    default:
        break;
    }
    fuzz_protocol(data, size);
    fuzz_failing_allocation(data, size);
    return 0;
}
