// Captures what the library prints on file descriptor 1 while a callable runs.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

namespace veltra::test {

template <class F> std::string capture_stdout(F &&run) {
    std::fflush(stdout);
    FILE *sink = std::tmpfile();
    const int saved = dup(1);
    dup2(fileno(sink), 1);
    run();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    std::rewind(sink);
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, sink)) > 0;)
        text.append(chunk, n);
    std::fclose(sink);
    return text;
}

} // namespace veltra::test
