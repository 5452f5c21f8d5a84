#include "support/stuck_report.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veltra::test {

namespace {

// Taken before main, so before any test captures standard error.
const int original_stderr = dup(STDERR_FILENO);

void say(const std::string &text) {
    const int fd = original_stderr >= 0 ? original_stderr : STDERR_FILENO;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A captured standard error is a file: what it holds so far.
std::string captured_stderr() {
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return file_text("/proc/self/fd/2");
}

std::string threads_by_kernel() {
    std::string text;
    std::error_code ignored;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::string name = file_text(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        // wchan reads 0 where the kernel keeps it from the process.
        const std::string where = file_text(task.path() / "wchan");
        text += "  thread " + task.path().filename().string() + " (" + name + ")" +
                (where.empty() || where == "0" ? "" : " waits in " + where) + "\n";
    }
    return text;
}

// Every thread's stack, by gdb attached to this process; false without gdb.
bool stacks_by_gdb() {
    if (access("/usr/bin/gdb", X_OK) != 0) return false;
    // Where ptrace is limited to ancestors, let the child attach.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(getpid());
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (original_stderr >= 0) {
            dup2(original_stderr, STDOUT_FILENO);
            dup2(original_stderr, STDERR_FILENO);
        }
        execlp("timeout", "timeout", "60", "/usr/bin/gdb", "-nx", "-batch", "-p", pid.c_str(),
               "-ex", "thread apply all bt", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

void fail_stuck(const std::string &what) {
    say("\n*** stuck: " + what + "\n");
    if (const std::string said = captured_stderr(); !said.empty()) {
        say("*** its standard error so far (captured by the test):\n" + said + "\n");
    }
    say("*** its threads:\n" + threads_by_kernel());
    if (!stacks_by_gdb()) say("*** (no stacks: gdb is not installed or could not attach)\n");
    std::_Exit(1);
}

} // namespace veltra::test
