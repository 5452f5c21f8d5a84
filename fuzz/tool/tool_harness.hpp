// What the tool's fuzz targets share: output caught in memory, and the checks
// every printed line and every message must pass.
#pragma once

#include "fuzz_input.hpp"

#include <veltra/hxjson.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::harness {

// A FILE that writes into memory; text() closes it and hands over what came.
class Captured {
  public:
    Captured() : file_(open_memstream(&data_, &size_)) { require(file_ != nullptr, "memstream"); }
    Captured(const Captured &) = delete;
    Captured &operator=(const Captured &) = delete;
    ~Captured() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(data_);
    }
    std::FILE *file() const { return file_; }
    std::string text() {
        if (file_ != nullptr) std::fclose(file_);
        file_ = nullptr;
        return std::string(data_ != nullptr ? data_ : "", size_);
    }

  private:
    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE *file_;
};

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        require(end != std::string::npos, "output does not end with a newline:", text.c_str());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Every line a JSON object, or null; or, for advertising data with several
// manufacturer structures, an array of at least two of those.
inline void check_json_lines(const std::string &text) {
    const auto object_or_null = [](const HXJSON *node) {
        const int type = node->type & 0xFF;
        return type == HXJSON_Object || type == HXJSON_NULL;
    };
    for (const std::string &line : lines_of(text)) {
        HXJSON *tree = HXJSON_Parse(line.c_str());
        require(tree != nullptr, "printed line is no JSON:", line.c_str());
        bool ok = object_or_null(tree);
        if ((tree->type & 0xFF) == HXJSON_Array) {
            ok = HXJSON_GetArraySize(tree) >= 2;
            for (const HXJSON *item = tree->child; item != nullptr; item = item->next)
                ok = ok && object_or_null(item);
        }
        require(ok, "printed line is no object:", line.c_str());
        HXJSON_Delete(tree);
    }
}

// The length of the valid UTF-8 sequence at s (no control characters), or 0.
inline std::size_t printable_utf8(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (b(0) >= 0x20 && b(0) < 0x7F) return 1;
    std::size_t n = b(0) >= 0xF0 ? 4 : b(0) >= 0xE0 ? 3 : b(0) >= 0xC2 ? 2 : 0;
    if (n == 0 || n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    return n;
}

// Messages: lines of printable text, each short enough to read, whatever
// input they quote.
inline void check_messages(const std::string &text, std::size_t max_line = 600) {
    for (const std::string &line : lines_of(text)) {
        require(line.size() <= max_line, "message too long:", line.c_str());
        for (std::size_t i = 0; i < line.size();) {
            const std::size_t n = printable_utf8(std::string_view(line).substr(i));
            require(n > 0, "message holds an unprintable byte:", line.c_str());
            i += n;
        }
    }
}

} // namespace veltra::harness
