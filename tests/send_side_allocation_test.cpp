// The send side runs on small hosts and must not touch the heap: every
// command function and every driver-packet call works in fixed buffers. The
// test executable defines malloc, calloc, realloc and free itself; the shared
// library's calls bind to them, and the real ones are found behind them.
#include "support/command_args.hpp"
#include "support/test_key.hpp"

#include <veltra/veltra.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The hooks run before the sanitizers' runtime is ready: not instrumented.
#define VELTRA_HOOK __attribute__((no_sanitize("address", "undefined")))

namespace {

using MallocFn = void *(*)(std::size_t);
using CallocFn = void *(*)(std::size_t, std::size_t);
using ReallocFn = void *(*)(void *, std::size_t);
using FreeFn = void (*)(void *);

// The next definitions after this executable's own, null until resolve() has looked them up.
MallocFn real_malloc = nullptr;
CallocFn real_calloc = nullptr;
ReallocFn real_realloc = nullptr;
FreeFn real_free = nullptr;

// Counted only while a measured call runs.
bool counting = false;
// Counts frees as well as allocations, so a block taken and released inside one measured call adds
// 2.
std::size_t heap_calls = 0;

// dlsym allocates while it resolves the real functions: it gets this.
alignas(16) unsigned char bootstrap[4096];
// Only ever grows: freeing a bootstrap block gives no room back.
std::size_t bootstrap_used = 0;
bool resolving = false;

VELTRA_HOOK void *bootstrap_alloc(std::size_t size) {
    // Rounds up to a multiple of 16 so that the next block stays aligned: 20 becomes 32.
    const std::size_t rounded = (size + 15) & ~std::size_t{15};
    // bootstrap_used never passes the array size, so this subtraction cannot wrap.
    if (rounded > sizeof bootstrap - bootstrap_used) return nullptr;
    void *p = bootstrap + bootstrap_used;
    bootstrap_used += rounded;
    return p;
}

VELTRA_HOOK bool from_bootstrap(const void *p) {
    const auto *byte = static_cast<const unsigned char *>(p);
    return byte >= bootstrap && byte < bootstrap + sizeof bootstrap;
}

template <class Fn> VELTRA_HOOK Fn next_symbol(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

VELTRA_HOOK bool resolve() {
    // real_free is assigned last, so once it is set the other three have been looked up too.
    if (real_free != nullptr) return true;
    // Reached when dlsym itself allocates: the hook calls back in here, and false sends it to the
    // bootstrap buffer instead of into endless recursion.
    if (resolving) return false;
    resolving = true;
    real_malloc = next_symbol<MallocFn>("malloc");
    real_calloc = next_symbol<CallocFn>("calloc");
    real_realloc = next_symbol<ReallocFn>("realloc");
    real_free = next_symbol<FreeFn>("free");
    resolving = false;
    return true;
}

VELTRA_HOOK void note_call() {
    if (counting) ++heap_calls;
}

} // namespace

extern "C" {

VELTRA_HOOK void *malloc(std::size_t size) noexcept {
    if (!resolve()) return bootstrap_alloc(size);
    note_call();
    return real_malloc(size);
}

VELTRA_HOOK void *calloc(std::size_t count, std::size_t size) noexcept {
    if (!resolve()) return bootstrap_alloc(count * size); // static, so already zero
    note_call();
    return real_calloc(count, size);
}

VELTRA_HOOK void *realloc(void *pointer, std::size_t size) noexcept {
    if (!resolve()) return bootstrap_alloc(size);
    note_call();
    // The real realloc does not know a bootstrap block, so its contents move to a real one.
    if (from_bootstrap(pointer)) {
        void *moved = real_malloc(size);
        const auto offset =
            static_cast<std::size_t>(static_cast<unsigned char *>(pointer) - bootstrap);
        // Block sizes are not recorded, so the copy is limited by the end of the array: from
        // offset 4064, a request for 100 bytes copies 32.
        const std::size_t room = sizeof bootstrap - offset;
        if (moved != nullptr) std::memcpy(moved, pointer, size < room ? size : room);
        return moved;
    }
    return real_realloc(pointer, size);
}

VELTRA_HOOK void free(void *pointer) noexcept {
    // Bootstrap memory never came from the real heap and must not reach real_free. Null frees are
    // not counted.
    if (pointer == nullptr || from_bootstrap(pointer)) return;
    resolve();
    note_call();
    real_free(pointer);
}
}

namespace {

using veltra::catalogue::Arguments;
using veltra::catalogue::Command;
using veltra::catalogue::kCommands;
using veltra::harness::function_of;
using veltra::harness::ValidSource;

using veltra::test::kTestKey;

int null_sink = -1;

// Heap calls made while fn runs. What fn prints goes to /dev/null, into
// stdio's buffer, which exists once anything has been printed.
template <class F> std::size_t heap_calls_of(F &&fn) {
    // Empties the buffer first, so that earlier test output still reaches the real stdout.
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(null_sink, 1);
    heap_calls = 0;
    // Switched on for fn alone, so that the flushing and redirecting around it are not counted.
    counting = true;
    fn();
    counting = false;
    // Must come before stdout is restored, or the text fn printed would appear in the test output.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return heap_calls;
}

// Valid arguments, but an out buffer that the command must refuse.
class RefusedOut final : public Arguments {
  public:
    explicit RefusedOut(bool null_out) : null_out_(null_out) {}
    std::uint32_t value(const Command &row, std::size_t i) override { return valid_.value(row, i); }
    Bytes bytes(const Command &row, std::size_t i) override { return valid_.bytes(row, i); }
    Addresses addresses(const Command &row, std::size_t i) override {
        return valid_.addresses(row, i);
    }
    // The null buffer comes with a length of 22, so only the pointer can be at fault; the real one
    // has 15 bytes, one short of a 16-byte frame.
    Out out() override { return {null_out_ ? nullptr : out_, null_out_ ? 22u : 15u}; }

  private:
    ValidSource valid_;
    bool null_out_;
    std::uint8_t out_[15] = {};
};

class SendSideAllocation : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        null_sink = open("/dev/null", O_WRONLY);
        std::fputs("", stdout);
    }
    static void TearDownTestSuite() { close(null_sink); }
    // Switches scrambling off again, so that a test which turned it on does not affect the next.
    void TearDown() override { veltra_variable_init(kTestKey.data(), 0); }
};

// Shows that the hooks really catch calls made inside the library. Without it, the zero counts in
// the other tests could just mean that nothing was bound to them.
TEST_F(SendSideAllocation, TheHookSeesTheLibrarysAllocations) {
    veltra_variable_init(kTestKey.data(), 1);
    // Two leading bytes, then room for the 16-byte frame that is written at input + 2 and parsed
    // back.
    std::uint8_t input[18] = {0xF0, 0xFF};
    ASSERT_EQ(veltra_scene_control(0x010203, input + 2, 16, 0), 16);
    char *report = nullptr;
    EXPECT_GT(heap_calls_of([&] { report = veltra_upload_parse(input, sizeof input); }), 0u);
    ASSERT_NE(report, nullptr);
    std::free(report);
}

TEST_F(SendSideAllocation, NoCommandAllocates) {
    for (const Command &row : kCommands) {
        for (int scramble : {0, 1}) {
            for (bool short_forms : {false, true}) {
                veltra_variable_init(kTestKey.data(), static_cast<std::uint8_t>(scramble));
                ValidSource args(short_forms);
                int result = 0;
                EXPECT_EQ(heap_calls_of([&] { result = row.call(row, args); }), 0u)
                    << function_of(row) << " scramble " << scramble << " short " << short_forms;
                // A command that gave up early with an error would also count zero heap calls, so
                // it must succeed too.
                EXPECT_GT(result, 0) << function_of(row);
            }
        }
    }
}

TEST_F(SendSideAllocation, NoCommandAllocatesWhileALogFunctionTakesTheMessages) {
    // Static, so that the lambda can reach it without a capture and still convert to a plain
    // function pointer.
    static int messages = 0;
    veltra_set_log_function([](void *, const char *) { ++messages; }, nullptr);
    veltra_variable_init(kTestKey.data(), 1);
    for (const Command &row : kCommands) {
        ValidSource args(false);
        EXPECT_EQ(heap_calls_of([&] { row.call(row, args); }), 0u) << function_of(row);
    }
    // TearDown does not remove the log function, so it is done here.
    veltra_set_log_function(nullptr, nullptr);
    EXPECT_GT(messages, 0);
}

TEST_F(SendSideAllocation, NoRefusedCommandAllocates) {
    for (const Command &row : kCommands) {
        for (bool null_out : {true, false}) {
            RefusedOut args(null_out);
            int result = 0;
            EXPECT_EQ(heap_calls_of([&] { result = row.call(row, args); }), 0u)
                << function_of(row) << (null_out ? " null out" : " short out");
            EXPECT_EQ(result, null_out ? VELTRA_ERR_PARAMS : VELTRA_ERR_OUT_LEN)
                << function_of(row);
        }
    }
}

TEST_F(SendSideAllocation, NoDriverPacketAllocates) {
    std::uint8_t body[22];
    // The largest value is 21 * 7 = 147, so the bytes all differ and none is cut by the cast.
    for (std::size_t i = 0; i < sizeof body; ++i)
        body[i] = static_cast<std::uint8_t>(i * 7);
    std::uint8_t linux_out[32];
    std::uint8_t android_out[24];
    for (int mode : {0, 1, 2, 3, 4, 255}) {
        for (int len : {0, 16, 22, 23}) {
            const auto body_len = static_cast<std::uint8_t>(len);
            const auto pkt_mode = static_cast<std::uint8_t>(mode);
            EXPECT_EQ(heap_calls_of([&] {
                          veltra_linux_drv_pkt(body, body_len, linux_out, pkt_mode);
                          veltra_android_drv_pkt(body, body_len, android_out, pkt_mode);
                      }),
                      0u)
                << "mode " << mode << " body " << len;
        }
    }
    // The CRC call reads 3 bytes from offset 18 and 16 from offset 21, ending at byte 36 of 0 to
    // 38. The whitening state starts uninitialised, so hx_whitening_init has to run before the
    // encode.
    std::uint8_t frame[39] = {};
    int state[7];
    EXPECT_EQ(heap_calls_of([&] {
                  veltra_txdata_handle(frame);
                  hx_whitening_init(37, state);
                  hx_whitening_encode(frame, sizeof frame, state);
                  hx_check_crc16(frame + 18, 3, frame + 21, 16);
              }),
              0u);
}

} // namespace
