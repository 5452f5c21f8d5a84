#include "key.hpp"

#include <cstdlib>
#include <fstream>

namespace veltra::tool {

namespace {

constexpr const char *kExpected = "expected 8 hex digits, such as 0a1b2c3d";
// A key file holds one short line; anything longer is not a key file.
constexpr std::streamsize kMaxKeyFile = 256;

Parsed<Key> key_from(std::string text, const std::string &where) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const Parsed<Bytes> bytes = parse_hex(text);
    if (!bytes || bytes.value->size() != 4) return {{}, where + ": " + kExpected};
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = (*bytes.value)[i];
    return {key, {}};
}

} // namespace

std::string key_text_problem(const std::string &text) {
    return key_from(text, "").value ? std::string() : std::string(kExpected);
}

bool key_given(const KeySource &source) {
    const char *env = std::getenv("VELTRA_KEY");
    return !source.file.empty() || !source.text.empty() || (env != nullptr && *env != '\0');
}

Parsed<Key> resolve_key(const KeySource &source) {
    if (!source.file.empty()) {
        std::ifstream in(source.file, std::ios::binary);
        if (!in) return {{}, "cannot read the key file " + source.file};
        std::string text(static_cast<std::size_t>(kMaxKeyFile), '\0');
        in.read(text.data(), kMaxKeyFile);
        text.resize(static_cast<std::size_t>(in.gcount()));
        return key_from(text, "key file " + source.file);
    }
    if (!source.text.empty()) return key_from(source.text, "--key");
    if (const char *env = std::getenv("VELTRA_KEY"); env != nullptr && *env != '\0') {
        return key_from(env, "VELTRA_KEY");
    }
    return {Key{}, {}};
}

} // namespace veltra::tool
