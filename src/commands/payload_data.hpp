// Copying the caller's data into a payload, shared by every command family.
#pragma once

#include <cstdint>
#include <cstring>

namespace veltra::commands {

// Copies caller data and returns the byte after it; a zero or negative
// length copies nothing (builders are unchecked, but never copy a huge count).
inline std::uint8_t *put_data(std::uint8_t *at, const std::uint8_t *data, int data_len) {
    if (data_len <= 0) return at;
    std::memcpy(at, data, static_cast<std::size_t>(data_len));
    return at + data_len;
}

} // namespace veltra::commands
