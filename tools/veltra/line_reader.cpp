/*
 * Splits a byte source into numbered lines inside one fixed buffer and hands them on as parsed
 * hex. The unread bytes lie between start_ and end_; next searches them for a newline and, finding
 * none, has fill move them to the front and read more behind them. A returned view points into
 * that buffer, so the next refill may overwrite it.
 */
#include "line_reader.hpp"

#include "streams.hpp"

#include <cstring>
#include <string>

namespace veltra::tool {

namespace {
// Reads this much at once, whatever the line limit.
constexpr std::size_t kReadSize = 64 * 1024;
} // namespace

// Room for a full line, its carriage return and one whole read. next keeps at most max_line + 1
// bytes across a fill, so a read is not asked for zero bytes, which would look like the end.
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

// The limit is tested after the carriage return is dropped: with a limit of 4096, a line of 4096
// bytes and a carriage return still fits.
LineReader::Next LineReader::line(std::size_t len, std::size_t consumed) {
    const char *text = reinterpret_cast<const char *>(buf_.data() + start_);
    start_ += consumed;
    ++number_;
    if (len > 0 && text[len - 1] == '\r') --len;
    if (len > max_line_) return {Kind::TooLong, {}, number_, 0};
    return {Kind::Line, std::string_view(text, len), number_, 0};
}

LineReader::Next LineReader::next() {
    // Counts the bytes already searched from start_, not from the buffer's front, so it stays
    // right when fill moves them.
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
            // Input that ends inside a dropped line still reports that line; the next call then
            // finds nothing and returns End.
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

int for_each_input_line(Source &in, std::FILE *results,
                        const std::function<bool(const Bytes *input)> &each) {
    LineReader lines(in, kMaxLine);
    bool all_reported = true;
    while (std::ferror(results) == 0) {
        const LineReader::Next next = lines.next();
        const auto where = [&next] { return "line " + std::to_string(next.number) + ": "; };
        if (next.kind == LineReader::Kind::End) break;
        if (next.kind == LineReader::Kind::Error) {
            std::fflush(results);
            complain(std::string("cannot read the input: ") + std::strerror(next.error));
            return 1;
        }
        if (next.kind == LineReader::Kind::TooLong) {
            complain(where() + "longer than " + std::to_string(kMaxLine) + " bytes");
            each(nullptr);
            all_reported = false;
            continue;
        }
        if (next.text.find_first_not_of(" \t") == std::string_view::npos) continue;
        const Parsed<Bytes> input = parse_hex(next.text);
        if (!input) {
            complain(where() + input.error);
            each(nullptr);
            all_reported = false;
            continue;
        }
        // The call stands first so that it runs even after an earlier line failed; the other way
        // round, && would skip it.
        all_reported = each(&*input.value) && all_reported;
    }
    return all_reported ? 0 : 1;
}

} // namespace veltra::tool
