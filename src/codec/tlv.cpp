// Tag-length-value elements: tag byte, length byte n, n value bytes.
#include <veltra/veltra.h>

#include <cstring>

extern "C" {

VELTRA_API uint8_t *ble_payload_get_tlv(const uint8_t *payload, uint8_t payload_len, uint8_t tag) {
    // Offsets are unsigned and never wrap, so a long length byte ends the walk.
    unsigned offset = 0;
    while (offset < payload_len) {
        if (payload[offset] == tag) return const_cast<uint8_t *>(payload + offset);
        if (offset + 1 >= payload_len) return nullptr;
        offset += payload[offset + 1] + 2u;
    }
    return nullptr;
}

VELTRA_API int ble_payload_put_tlv(uint8_t *buf, uint8_t tag, const uint8_t *value,
                                   uint8_t value_len) {
    buf[0] = tag;
    buf[1] = value_len;
    if (value_len != 0) std::memcpy(buf + 2, value, value_len);
    return value_len + 2;
}
}
