// Where decode input comes from: a file descriptor, or memory for the fuzz
// targets. Reads go through read_some so that a stream's reports can be
// written out before the tool waits for more input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace veltra::tool {

struct ReadResult {
    std::size_t count = 0; // 0 with error 0: the end of the input
    int error = 0;         // errno of a failed read
};

class Source {
  public:
    virtual ~Source() = default;
    // Up to n bytes, at least one unless the input ended or failed.
    virtual ReadResult read_some(std::uint8_t *buf, std::size_t n) = 0;
};

// Reads a descriptor it does not own. When the descriptor is no regular file
// (a pipe, a terminal, a socket), before_wait runs ahead of every read.
class FdSource : public Source {
  public:
    FdSource(int fd, std::function<void()> before_wait);
    ReadResult read_some(std::uint8_t *buf, std::size_t n) override;

  private:
    int fd_;
    std::function<void()> before_wait_;
};

// Hands out the bytes in pieces of at most `piece` (0: all at once), as a
// pipe does.
class MemorySource : public Source {
  public:
    MemorySource(const std::uint8_t *data, std::size_t len, std::size_t piece = 0)
        : data_(data), left_(len), piece_(piece) {}
    ReadResult read_some(std::uint8_t *buf, std::size_t n) override;

  private:
    const std::uint8_t *data_;
    std::size_t left_;
    std::size_t piece_;
};

// Fills buf with n bytes unless the input ends first; returns how many came.
ReadResult read_full(Source &in, std::uint8_t *buf, std::size_t n);

} // namespace veltra::tool
