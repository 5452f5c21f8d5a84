/*
 * Brings short and interrupted reads under one rule, a count with an errno, on which read_full
 * loops until the buffer is full, the input ends or a read fails.
 */
#include "input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace veltra::tool {

namespace {

// A failed fstat counts as a stream too, so the callback is kept when the kind of descriptor is
// unknown.
bool is_stream(int fd) {
    struct stat st {};
    return fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
}

} // namespace

FdSource::FdSource(int fd, std::function<void()> before_wait)
    : fd_(fd), before_wait_(is_stream(fd) ? std::move(before_wait) : nullptr) {}

ReadResult FdSource::read_some(std::uint8_t *buf, std::size_t n) {
    if (before_wait_) before_wait_();
    while (true) {
        const ssize_t got = read(fd_, buf, n);
        if (got >= 0) return {static_cast<std::size_t>(got), 0};
        if (errno != EINTR) return {0, errno};
    }
}

ReadResult MemorySource::read_some(std::uint8_t *buf, std::size_t n) {
    // With 10 bytes left, n 8 and piece 3, successive calls return 3, 3, 3, 1 and then 0, the end.
    const std::size_t count = std::min({n, left_, piece_ == 0 ? left_ : piece_});
    if (count > 0) std::memcpy(buf, data_, count);
    data_ += count;
    left_ -= count;
    return {count, 0};
}

ReadResult read_full(Source &in, std::uint8_t *buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const ReadResult r = in.read_some(buf + done, n - done);
        if (r.error != 0) return {done, r.error};
        if (r.count == 0) break;
        done += r.count;
    }
    return {done, 0};
}

} // namespace veltra::tool
