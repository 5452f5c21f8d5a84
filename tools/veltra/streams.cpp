#include "streams.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace veltra::tool {

namespace {

bool g_verbose = false;
std::FILE *g_messages = nullptr; // standard error

bool written(bool ok) {
    if (ok) return true;
    complain(std::string("cannot write the output: ") + std::strerror(errno));
    return false;
}

} // namespace

bool open_standard_descriptors() {
    bool stdin_closed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor: this one.
        if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) _exit(1);
        if (fd == STDIN_FILENO) stdin_closed = true;
    }
    return stdin_closed;
}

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

bool close_results(std::FILE *results) {
    // A write that failed earlier may have left nothing for fclose to fail on.
    errno = 0;
    const bool failed = std::fflush(results) != 0 || std::ferror(results) != 0;
    const int reason = errno != 0 ? errno : EIO;
    const bool closed = std::fclose(results) == 0;
    if (failed) errno = reason;
    return written(!failed && closed);
}

bool flush_stdout() {
    errno = 0;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (failed && errno == 0) errno = EIO;
    return written(!failed);
}

void complain(const std::string &message) {
    // The library's messages end without a newline; keep ours on a line of its own.
    if (g_verbose) {
        std::fflush(stdout);
        std::fputc('\n', stderr);
    }
    std::fprintf(g_messages != nullptr ? g_messages : stderr, "veltra: %s\n", message.c_str());
}

void set_messages(std::FILE *out) {
    g_messages = out;
}

} // namespace veltra::tool
