#include "codec/hex_text.hpp"

#include <cstring>

namespace veltra::codec {

int bytes2hexStr(const std::uint8_t *data, int data_len, char *text, int text_size) {
    if (text_size <= 0) return 0;
    std::memset(text, 0, static_cast<std::size_t>(text_size));
    // Longer data is cut so that the text always keeps its terminator.
    const int fits = (text_size - 1) / 2;
    const int count = data_len < fits ? data_len : fits;
    for (int i = 0; i < count; ++i)
        put_hex_byte(data[i], text + 2 * i);
    return 0;
}

} // namespace veltra::codec
