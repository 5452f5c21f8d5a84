// Input lines of a bounded length from a Source, in constant memory. A line
// is every byte up to a newline, NUL bytes included, with a carriage return
// before the newline dropped; a longer line is skipped whole and reported.
#pragma once

#include "hex.hpp"
#include "input.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

namespace veltra::tool {

class LineReader {
  public:
    enum class Kind { Line, TooLong, End, Error };
    struct Next {
        Kind kind;
        std::string_view text; // Line: valid until the next call
        unsigned long number;  // Line, TooLong: the line's number from 1
        int error;             // Error: errno
    };

    LineReader(Source &in, std::size_t max_line);
    Next next();

  private:
    bool fill(); // false at the end of the input or on an error
    Next line(std::size_t len, std::size_t consumed);

    Source &in_;
    std::size_t max_line_;
    std::vector<std::uint8_t> buf_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    unsigned long number_ = 0;
    int error_ = 0;
};

// The longest input line, in bytes: far longer than any advertising data
// written as hex with separators, or any command line of `send -`.
inline constexpr std::size_t kMaxLine = 4096;

// Calls each for every input of one hex input per line of in, in constant
// memory, skipping blank lines; a line that is too long or no hex is
// complained about with its number and handed over as null. Stops when
// results fails. Returns the exit status: 1 when each returned false for any
// line (it gave no report), a line was bad, or reading failed.
int for_each_input_line(Source &in, std::FILE *results,
                        const std::function<bool(const Bytes *input)> &each);

} // namespace veltra::tool
