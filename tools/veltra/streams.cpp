#include "streams.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace veltra::tool {

namespace {
bool g_verbose = false;
} // namespace

std::FILE *route_library_output(bool verbose) {
    g_verbose = verbose;
    std::fflush(stdout);
    const int results_fd = dup(STDOUT_FILENO);
    if (results_fd < 0) return nullptr;
    const int sink = verbose ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (sink < 0 || dup2(sink, STDOUT_FILENO) < 0) return nullptr;
    close(sink);
    std::FILE *results = fdopen(results_fd, "w");
    if (results != nullptr && isatty(results_fd) == 1) {
        std::setvbuf(results, nullptr, _IOLBF, 0);
    }
    return results;
}

void flush_library_output() {
    if (g_verbose) std::fflush(stdout);
}

void complain(const std::string &message) {
    // The library's messages end without a newline; keep ours on a line of its own.
    if (g_verbose) {
        std::fflush(stdout);
        std::fputc('\n', stderr);
    }
    std::fprintf(stderr, "veltra: %s\n", message.c_str());
}

} // namespace veltra::tool
