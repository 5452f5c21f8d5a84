#include "streams.hpp"

#include <veltra/veltra.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace veltra::tool {

namespace {

std::FILE *g_messages = nullptr; // standard error

// The descriptor behind the results, and the reason its last write failed:
// stdio keeps only that one failed, and errno is long gone by the time the
// stream is closed.
struct Sink {
    int fd = -1;
    int error = 0;
} g_sink;

volatile std::sig_atomic_t g_give_up = 0;

ssize_t sink_write(void *cookie, const char *buf, std::size_t n) {
    auto *sink = static_cast<Sink *>(cookie);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = write(sink->fd, buf + done, n - done);
        if (w < 0 && errno == EINTR && g_give_up == 0) continue;
        if (w <= 0) {
            sink->error = w < 0 ? errno : EIO;
            errno = sink->error;
            return 0;
        }
        done += static_cast<std::size_t>(w);
    }
    return static_cast<ssize_t>(n);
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

std::string without_key_byte(std::string_view message) {
    // Header bytes 2 and 3: the key's last byte, and the checksum that gives
    // it away beside the payload of the next line.
    constexpr std::string_view kHeaderLine = "package header: ";
    std::string text(message);
    if (text.starts_with(kHeaderLine) && text.size() >= kHeaderLine.size() + 8) {
        text.replace(kHeaderLine.size() + 4, 4, "****");
    }
    return text;
}

void route_library_messages(bool verbose) {
    if (verbose) {
        veltra_set_log_function(
            [](void *, const char *message) {
                std::fprintf(stderr, "%s\n", without_key_byte(message).c_str());
            },
            nullptr);
    } else {
        veltra_set_log_function([](void *, const char *) {}, nullptr);
    }
}

std::FILE *open_results() {
    g_sink = {STDOUT_FILENO, 0};
    std::FILE *out = fopencookie(&g_sink, "w", {nullptr, sink_write, nullptr, nullptr});
    if (out != nullptr && isatty(STDOUT_FILENO) == 1) std::setvbuf(out, nullptr, _IOLBF, 0);
    return out;
}

void give_up_blocked_writes() {
    g_give_up = 1;
}

bool close_results(std::FILE *results) {
    const bool flushed = std::fflush(results) == 0 && std::ferror(results) == 0;
    const bool closed = std::fclose(results) == 0;
    if (flushed && closed && g_sink.error == 0) return true;
    if (g_sink.error == EINTR && g_give_up != 0) {
        complain("stopped with output its reader had not taken");
    } else {
        complain(std::string("cannot write the output: ") +
                 std::strerror(g_sink.error != 0 ? g_sink.error : EIO));
    }
    return false;
}

void complain(const std::string &message) {
    std::fprintf(g_messages != nullptr ? g_messages : stderr, "veltra: %s\n", message.c_str());
}

void set_messages(std::FILE *out) {
    g_messages = out;
}

} // namespace veltra::tool
