#include "line_reader.hpp"

#include <cstring>

namespace veltra::tool {

namespace {
// Reads this much at once, whatever the line limit.
constexpr std::size_t kReadSize = 64 * 1024;
} // namespace

LineReader::LineReader(Source &in, std::size_t max_line)
    : in_(in), max_line_(max_line), buf_(max_line + 1 + kReadSize) {}

bool LineReader::fill() {
    if (start_ > 0) {
        std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    const ReadResult r = in_.read_some(buf_.data() + end_, buf_.size() - end_);
    error_ = r.error;
    end_ += r.count;
    return r.count > 0;
}

LineReader::Next LineReader::line(std::size_t len, std::size_t consumed) {
    const char *text = reinterpret_cast<const char *>(buf_.data() + start_);
    start_ += consumed;
    ++number_;
    if (len > 0 && text[len - 1] == '\r') --len;
    if (len > max_line_) return {Kind::TooLong, {}, number_, 0};
    return {Kind::Line, std::string_view(text, len), number_, 0};
}

LineReader::Next LineReader::next() {
    std::size_t scanned = 0;
    bool skipping = false;
    while (true) {
        const std::uint8_t *from = buf_.data() + start_ + scanned;
        const auto *newline =
            static_cast<const std::uint8_t *>(std::memchr(from, '\n', end_ - start_ - scanned));
        if (newline != nullptr) {
            const auto len = static_cast<std::size_t>(newline - (buf_.data() + start_));
            if (!skipping) return line(len, len + 1);
            start_ += len + 1;
            ++number_;
            return {Kind::TooLong, {}, number_, 0};
        }
        // More than a line's room without a newline (a carriage return may
        // still follow): the line is too long, and its bytes are dropped.
        if (end_ - start_ > max_line_ + 1) {
            skipping = true;
            start_ = end_;
        }
        scanned = end_ - start_;
        if (!fill()) {
            if (error_ != 0) return {Kind::Error, {}, number_, error_};
            if (skipping) {
                start_ = end_;
                ++number_;
                return {Kind::TooLong, {}, number_, 0};
            }
            if (end_ > start_) return line(end_ - start_, end_ - start_);
            return {Kind::End, {}, number_, 0};
        }
    }
}

} // namespace veltra::tool
