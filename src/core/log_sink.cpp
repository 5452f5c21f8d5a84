#include "core/log_sink.hpp"

#include <veltra/veltra.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace veltra::core {
namespace {

using LogFunction = void (*)(void *context, const char *message);

// Set-up state: written before other threads run, read by every message.
// Atomic all the same, so that a late change is no data race.
std::atomic<LogFunction> g_function{nullptr};
std::atomic<void *> g_context{nullptr};

// Room for the longest message: the framing's payload line.
constexpr std::size_t kMessageRoom = 256;

} // namespace

void log_message(std::string_view message, std::string_view line_end) {
    const LogFunction function = g_function.load(std::memory_order_acquire);
    if (function == nullptr) {
        std::fwrite(message.data(), 1, message.size(), stdout);
        if (!line_end.empty()) std::fwrite(line_end.data(), 1, line_end.size(), stdout);
        return;
    }
    char text[kMessageRoom];
    const std::size_t n = std::min(message.size(), sizeof text - 1);
    std::memcpy(text, message.data(), n);
    text[n] = '\0';
    function(g_context.load(std::memory_order_acquire), text);
}

void log_format(const char *format, ...) {
    char text[kMessageRoom];
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    log_message({text, std::min(static_cast<std::size_t>(n), sizeof text - 1)});
}

} // namespace veltra::core

extern "C" VELTRA_API void veltra_set_log_function(void (*fn)(void *context, const char *message),
                                                   void *context) {
    veltra::core::g_context.store(context, std::memory_order_release);
    veltra::core::g_function.store(fn, std::memory_order_release);
}
