// The network key in text (--key, VELTRA_KEY, a key file's content): taken
// exactly when it is four hex bytes with nothing but white space around, and
// a refusal never repeats the text.
#include "tool_harness.hpp"

#include "key.hpp"

#include <cstdint>
#include <string>
#include <string_view>

using namespace veltra::harness;
using namespace veltra::tool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const Parsed<Key> key = parse_key(text, "key file k");

    std::string_view inner = text;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!inner.empty() && space(inner.front()))
        inner.remove_prefix(1);
    while (!inner.empty() && space(inner.back()))
        inner.remove_suffix(1);
    const Parsed<Bytes> bytes = parse_hex(inner);
    const bool four = bytes && bytes.value->size() == 4;
    require(key.value.has_value() == four, "key accepted or refused wrongly");
    if (key) {
        require(Bytes(key.value->begin(), key.value->end()) == *bytes.value, "key read wrongly");
        require(key_text_problem(std::string(text)).empty(), "the two key checks disagree");
    } else {
        require(key.error == "key file k: expected 8 hex digits, such as 0a1b2c3d",
                "a key refusal says more than where the key came from");
    }
    return 0;
}
