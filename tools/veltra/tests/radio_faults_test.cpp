// send and scan where what surrounds them fails: a reader that goes away or
// stops reading, a controller that goes away mid-batch, a capture that
// cannot be written. Each ends promptly with status 1, one message naming
// the system's reason, and the controller's scanning switched off first.
#include "support/air.hpp"
#include "support/test_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veltra::radio_test {
namespace {

const std::string kKeyText = veltra::test::kTestKeyText;
constexpr milliseconds kPatience{5000};

[[maybe_unused]] testing::Environment *const kPrivateTmp =
    testing::AddGlobalTestEnvironment(new PrivateTmp);

using Faults = AirTest;

std::string capture_path(const std::string &name) {
    return "/tmp/" + name + std::to_string(getpid()) + ".btsnoop";
}

std::string file_text(const std::string &path) {
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

// Whether the capture's last scan command switched scanning off.
bool scanning_left_off(const std::string &capture) {
    const std::string shown = btmon_reads(capture);
    const std::size_t off = shown.rfind("Scanning: Disabled");
    const std::size_t on = shown.rfind("Scanning: Enabled");
    return off != std::string::npos && (on == std::string::npos || on < off);
}

// The tool with its standard output on a pipe this test reads, or stops
// reading, as `veltra scan | head -1` or a stalled consumer would.
class PipedTool {
  public:
    PipedTool(const std::vector<std::string> &args, bool ignore_sigpipe)
        : err_path_("/tmp/piped_err" + std::to_string(getpid())) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        // As small as a pipe gets, so that a reader that stops fills it soon.
        fcntl(fds[1], F_SETPIPE_SZ, 4096);
        const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::vector<std::string> words{VELTRA_TOOL_PATH};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            std::signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        close(err);
        out_ = fds[0];
    }
    ~PipedTool() {
        if (out_ >= 0) close(out_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PipedTool(const PipedTool &) = delete;
    PipedTool &operator=(const PipedTool &) = delete;

    // Reads up to the first newline; empty when none came in time.
    std::string first_line(milliseconds timeout) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char c;
            if (read(out_, &c, 1) != 1) return {};
            line.push_back(c);
        }
        return line;
    }
    // The reader goes away.
    void close_reader() {
        close(out_);
        out_ = -1;
    }
    // Waits until the pipe holds all it takes: no room for another line (as
    // long as the first), and its count staying put while advertisements
    // keep coming, so the tool's write waits for this reader. The count alone
    // misleads where a slow machine writes slowly.
    bool wait_until_full(milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const std::string line = first_line(timeout);
        const int capacity = fcntl(out_, F_GETPIPE_SZ);
        if (line.empty() || capacity <= 0) return false;
        const auto line_len = static_cast<int>(line.size());
        int last = -1;
        int steady = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            int queued = 0;
            if (ioctl(out_, FIONREAD, &queued) != 0) return false;
            const bool no_room = capacity - queued < line_len;
            steady = no_room && queued == last ? steady + 1 : 0;
            if (steady >= 15) return true; // 300 ms: a dozen reports would have come
            last = queued;
            usleep(20000);
        }
        return false;
    }
    void signal(int sig) const { kill(pid_, sig); }
    // The exit status, or -1 when it did not end in time.
    int wait(milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    std::string err() const { return file_text(err_path_); }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string err_path_;
};

// Something to hear: a new advertisement every 20 ms or so (the emulator
// reports an advertisement once, not at every interval), for longer than
// any test takes.
std::unique_ptr<ToolProcess> advertiser() {
    std::string lines;
    for (int i = 0; i < 3000; ++i)
        lines += "device_control --addr 0x0134 --data 01\n";
    return std::make_unique<ToolProcess>(
        std::vector<std::string>{"send", "-", "--hci", Btvirt::le(), "--key", kKeyText,
                                 "--interval", "20", "--duration", "20"},
        lines);
}

TEST_F(Faults, ScanEndsWhenItsReaderGoesAwayWithSigpipeDefaultOrIgnored) {
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
        const std::unique_ptr<ToolProcess> sender = advertiser();
        const std::string capture = capture_path(ignored ? "gone_ignored" : "gone_default");
        PipedTool scan({"scan", "--hci", Btvirt::le(), "--legacy", "--key", kKeyText,
                        "--write-btsnoop", capture},
                       ignored);
        const std::string line = scan.first_line(kPatience);
        ASSERT_NE(line.find("\"report\""), std::string::npos) << line << scan.err();
        scan.close_reader();
        const int status = scan.wait(kPatience);
        ASSERT_NE(status, -1) << "scan went on without a reader: " << scan.err();
        EXPECT_EQ(status, 1) << scan.err();
        EXPECT_NE(scan.err().find("cannot write the output: Broken pipe"), std::string::npos)
            << scan.err();
        EXPECT_TRUE(scanning_left_off(capture)) << btmon_reads(capture);
    }
}

TEST_F(Faults, StopEndsAScanBlockedOnAReaderThatStoppedReading) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        const std::unique_ptr<ToolProcess> sender = advertiser();
        const std::string capture = capture_path("stalled");
        PipedTool scan({"scan", "--hci", Btvirt::le(), "--legacy", "--key", kKeyText,
                        "--write-btsnoop", capture},
                       true);
        ASSERT_TRUE(scan.wait_until_full(kPatience)) << scan.err();
        scan.signal(sig);
        const int status = scan.wait(kPatience);
        ASSERT_NE(status, -1) << "a stop left the scan blocked: " << scan.err();
        EXPECT_EQ(status, 1) << scan.err();
        EXPECT_NE(scan.err().find("stopped with output its reader had not taken"),
                  std::string::npos)
            << scan.err();
        EXPECT_TRUE(scanning_left_off(capture)) << btmon_reads(capture);
    }
}

TEST_F(Faults, BatchStopsAtTheFirstControllerFailureWithOneMessage) {
    std::string input;
    for (int i = 1; i <= 20; ++i)
        input += "device_control --addr " + std::to_string(i) + " --data 01\n";
    ToolProcess send({"send", "-", "--hci", Btvirt::le(), "--key", kKeyText, "--duration", "200"},
                     input);
    ASSERT_TRUE(send.wait_for_out("device_control", kPatience)) << send.err();
    air_.reset(); // the emulator goes away with the controller
    EXPECT_EQ(send.wait(kPatience), 1) << send.err();
    const std::string err = send.err();
    std::size_t messages = 0;
    for (std::size_t at = err.find("veltra: "); at != std::string::npos;
         at = err.find("veltra: ", at + 1)) {
        ++messages;
    }
    EXPECT_EQ(messages, 1U) << err;
    const std::string out = send.out();
    EXPECT_LT(std::count(out.begin(), out.end(), '\n'), 20) << out;
}

// A line's bytes come back escaped in its message, and the next line still goes.
TEST_F(Faults, BatchQuotesABadLineEscaped) {
    const std::string input = "\x1b[2Jfrob --addr 1\n"
                              "device_control --addr 1 --plain --b\x1b]0;x\x07ogus 2\n"
                              "device_control --addr 1 --plain\n";
    ToolProcess send({"send", "-", "--hci", Btvirt::le(), "--duration", "100"}, input);
    EXPECT_EQ(send.wait(kPatience), 1) << send.err();
    const std::string err = send.err();
    EXPECT_NE(err.find("line 1: unknown command '\\x1b[2Jfrob'"), std::string::npos) << err;
    EXPECT_NE(err.find("line 2: "), std::string::npos) << err;
    EXPECT_NE(err.find("\\x1b]0;x\\x07ogus"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_EQ(err.find('\x07'), std::string::npos) << err;
    const std::string out = send.out();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

TEST_F(Faults, ACaptureThatCannotBeWrittenSaysWhyWhenItHappens) {
    const std::vector<std::vector<std::string>> runs = {
        {"scan", "--hci", Btvirt::le(), "--write-btsnoop", "/dev/full"},
        {"send", "--hci", Btvirt::le(), "--write-btsnoop", "/dev/full", "--duration", "20s",
         "device_control", "--addr", "1", "--plain"},
    };
    for (const std::vector<std::string> &args : runs) {
        SCOPED_TRACE(args.front());
        ToolProcess tool(args);
        EXPECT_EQ(tool.wait(kPatience), 1) << tool.err();
        const std::string err = tool.err();
        const std::string reason = "writing /dev/full failed: No space left on device";
        EXPECT_NE(err.find(reason), std::string::npos) << err;
        EXPECT_EQ(err.find(reason), err.rfind(reason)) << "said twice: " << err;
    }
}

} // namespace
} // namespace veltra::radio_test
