/*
 * Finds the network key and checks its form. resolve_key settles on the first source that is
 * given, and a bad key there is an error, with no fall back to the next source. File, option and
 * environment text all end in parse_key, so the same trimming and length rule holds for each.
 */
#include "key.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace veltra::tool {

namespace {

constexpr const char *kExpected = "expected 8 hex digits, such as 0a1b2c3d";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads the whole key file, which must be a regular file of at most
// kMaxKeyFile bytes. A FIFO or device is refused before anything waits on it.
Parsed<std::string> read_key_file(const std::string &path) {
    const std::string where = "key file " + path;
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. The type is then checked on the open descriptor, so it
    // describes the very file that is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {{}, "cannot open the " + where + ": " + std::strerror(errno)};
    struct stat st {};
    std::string text;
    std::string problem;
    if (fstat(fd, &st) != 0) {
        problem = "cannot read the " + where + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        problem = where + ": not a regular file";
    } else {
        // One byte more than allowed tells a file that grew past the limit.
        text.resize(kMaxKeyFile + 1);
        std::size_t got = 0;
        // A read may return less than asked, so this repeats until the end of the file or a full
        // buffer, and retries a call that a signal interrupted.
        while (got < text.size()) {
            const ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n == 0) break;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                problem = "cannot read the " + where + ": " + std::strerror(errno);
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        if (problem.empty() && got > kMaxKeyFile) {
            problem = where + ": larger than " + std::to_string(kMaxKeyFile) + " bytes";
        }
    }
    close(fd);
    if (!problem.empty()) return {{}, problem};
    return {std::move(text), {}};
}

} // namespace

Parsed<Key> parse_key(std::string_view text, const std::string &where) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    const Parsed<Bytes> bytes = parse_hex(text);
    // Bad hex and a wrong length give the same fixed message. The error from parse_hex is dropped,
    // so the message stays free of the key whatever that error says.
    if (!bytes || bytes.value->size() != 4) return {{}, where + ": " + kExpected};
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = (*bytes.value)[i];
    return {key, {}};
}

std::string key_text_problem(const std::string &text) {
    return parse_key(text, "").value ? std::string() : std::string(kExpected);
}

// Tests the sources by the same rules as resolve_key, an empty variable counting as unset, but
// does not check the key's form. Change the two together.
bool key_given(const KeySource &source) {
    const char *env = std::getenv("VELTRA_KEY");
    return !source.file.empty() || !source.text.empty() || (env != nullptr && *env != '\0');
}

Parsed<Key> resolve_key(const KeySource &source) {
    if (!source.file.empty()) {
        const Parsed<std::string> text = read_key_file(source.file);
        if (!text) return {{}, text.error};
        return parse_key(*text.value, "key file " + source.file);
    }
    if (!source.text.empty()) return parse_key(source.text, "--key");
    if (const char *env = std::getenv("VELTRA_KEY"); env != nullptr && *env != '\0') {
        return parse_key(env, "VELTRA_KEY");
    }
    return {Key{}, {}};
}

} // namespace veltra::tool
