/*
 * Starts programs in child processes, feeds their standard input and returns what they print. Both
 * run and run_veltra_fed build argv and environment through the same helpers and spawn with
 * redirected descriptors. run then lets pump move all the data at once and waits for the exit
 * status, while run_veltra_fed alternates one write with one wait for output. in_child forks
 * without starting a new program, so the child keeps this process's state. Both spawning paths
 * leave SIGPIPE ignored for the whole process, and failed system calls checked here surface as
 * exceptions carrying the errno text.
 */
#include "support/run_tool.hpp"

#include "support/message_log.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program that uses it.
extern char **environ;

namespace veltra::tool_test {

namespace {

// The message is taken from errno, so call this before anything else can change it. The spawn
// functions return their error code, so their callers store it in errno first.
void check(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Copies the inherited entries that extra does not replace, then appends extra in its own order.
// Entries within extra are not compared with each other.
std::vector<std::string> environment(const std::vector<std::string> &extra) {
    std::vector<std::string> env;
    const auto overridden = [&extra](const std::string &entry) {
        // The name keeps its '=' so that only whole names match: an inherited "PATH=" is not taken
        // for replaced by an extra "PATHS=x".
        const std::string name = entry.substr(0, entry.find('=') + 1);
        // Only the inherited key is dropped here. One given in extra still reaches the child,
        // because extra is appended without this test.
        if (name == "VELTRA_KEY=") return true;
        for (const std::string &e : extra) {
            if (e.compare(0, name.size(), name) == 0) return true;
        }
        return false;
    };
    for (char **e = environ; *e != nullptr; ++e) {
        if (!overridden(*e)) env.emplace_back(*e);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The result points into the given strings, so they must stay alive and unchanged until the spawn
// call has returned. The closing null ends the array, as exec requires.
std::vector<char *> pointers(std::vector<std::string> &strings) {
    std::vector<char *> out;
    for (std::string &s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Follows the shell's convention: a child killed by signal 9 gives 137. The value -1 stands for a
// status that is neither an exit nor a signal.
int exit_status(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

// Feeds input and drains out and err together, so no pipe fills up.
void pump(int in_fd, const std::string &input, int out_fd, std::string &out, int err_fd,
          std::string &err) {
    // pump takes over all three descriptors: it closes each one and sets it to -1, which poll then
    // ignores.
    std::size_t written = 0;
    // With nothing to write, closing at once gives the child end of file instead of leaving it
    // waiting for input.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    // The loop runs until both outputs reach end of file, not until the input is written, since a
    // child may go on printing long after it stops reading.
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        check(poll(fds, 3, -1) >= 0 || errno == EINTR, "poll");
        // An error event also leads to the write. If the child has closed its input, the write
        // fails and the branch below closes our end, so poll stops reporting it.
        if (in_fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        for (int i = 1; i < 3; ++i) {
            int &fd = i == 1 ? out_fd : err_fd;
            std::string &text = i == 1 ? out : err;
            // A hang-up must count as readable: a closed, empty pipe may report only POLLHUP, and
            // it takes the read returning 0 to close the descriptor and let the loop end.
            if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char buf[4096];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                text.append(buf, static_cast<std::size_t>(n));
            } else {
                close(fd);
                fd = -1;
            }
        }
    }
    // Reached with the input still open when the child closed both outputs before taking all of
    // it.
    if (in_fd >= 0) close(in_fd);
}

} // namespace

Outcome run(const std::string &program, const std::vector<std::string> &args,
            const std::vector<std::string> &env, const std::string &input) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps our pipe ends out of the child. Had it inherited the writing end of its
    // own input, it would never see end of file. The copies made by dup2 onto 0, 1 and 2 do not
    // carry the flag.
    check(pipe2(in, O_CLOEXEC) == 0 && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0,
          "pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = environment(env);
    std::vector<char *> argv = pointers(argv_strings);
    std::vector<char *> envp = pointers(env_strings);

    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child holds its own copies by now. If ours stayed open, the outputs would never reach
    // end of file and pump would not return.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        // Set after the closes, which could overwrite errno, so that the exception names the
        // reason for the failed spawn.
        errno = spawned;
        check(false, program.c_str());
    }
    // A child that exits before reading its input must not kill us with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    Outcome result;
    pump(in[1], input, out[0], result.out, err[0], result.err);
    int wstatus = 0;
    // Waiting comes after pump because a child blocked on a full output pipe would never exit if
    // nobody were reading.
    check(waitpid(pid, &wstatus, 0) == pid, "waitpid");
    result.status = exit_status(wstatus);
    return result;
}

namespace {

// Matches whole arguments only, so "--format=json" does not count as "json".
bool has(const std::vector<std::string> &args, std::string_view arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

// The JSON lines of a capture decode and of send --format json, for the
// message schema check.
void log_lines(const std::vector<std::string> &args, const std::string &out) {
    if (args.empty()) return;
    std::string_view kind;
    if (args[0] == "decode" && has(args, "--btsnoop")) kind = "heard";
    if (args[0] == "send" && has(args, "json")) kind = "sent";
    if (kind.empty()) return;
    std::size_t start = 0;
    while (start < out.size()) {
        // A last line without a newline makes find return npos, which min turns into the end of
        // the text. For "a\n{}" the second line starts at 2 and ends at 4, and start then becomes
        // 5, which ends the loop.
        const std::size_t end = std::min(out.find('\n', start), out.size());
        if (out.compare(start, 1, "{") == 0)
            test::log_message(kind, std::string_view(out).substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

Outcome run_veltra(const std::vector<std::string> &args, const std::vector<std::string> &env,
                   const std::string &input) {
    // Sanitizer options already set are kept and the extra one is joined with a colon, because
    // environment drops the inherited entry in favour of this one.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // The sanitizer runtime wants to come first; the stand-in does not mind.
    std::vector<std::string> fixed{std::string(VELTRA_PRELOAD_SETTING) + VELTRA_FIXED_RANDOM_PATH,
                                   std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                       ":verify_asan_link_order=0"};
    fixed.insert(fixed.end(), env.begin(), env.end());
    Outcome outcome = run(tool_path(), args, fixed, input);
    log_lines(args, outcome.out);
    return outcome;
}

// The directory is made on the first call and every later call returns the same path. Its removal
// hangs on the static's destructor, so it happens at normal exit.
std::string scratch_dir() {
    struct Scratch {
        std::string path;
        Scratch() {
            std::string pattern = std::filesystem::temp_directory_path() / "veltra_tool_XXXXXX";
            // mkdtemp replaces the X's inside pattern itself, so path can be copied only
            // afterwards.
            check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
            path = pattern;
        }
        ~Scratch() {
            // The error_code overload reports failure without a filesystem exception, which must
            // not leave a destructor.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Scratch scratch;
    return scratch.path;
}

// Tries the same steps that run_veltra_fed needs, including opening the terminal side, and keeps
// the error text before close can change errno.
std::string pseudo_terminal_missing() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string why;
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        why = std::string("no pseudo-terminal: ") + std::strerror(errno);
    } else {
        const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0)
            why = std::string("no pseudo-terminal: ") + std::strerror(errno);
        else
            close(terminal);
    }
    if (master >= 0) close(master);
    return why;
}

std::string run_veltra_fed(const std::vector<std::string> &args,
                           const std::vector<std::string> &env,
                           const std::vector<std::string> &chunks, bool terminal) {
    int reader = -1;
    int output = -1;
    if (terminal) {
        reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(reader >= 0 && grantpt(reader) == 0 && unlockpt(reader) == 0, "pseudo-terminal");
        output = open(ptsname(reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
        check(output >= 0, "pseudo-terminal");
        // Raw mode switches off output processing, so "\n" is not turned into "\r\n" and the text
        // matches what a pipe would deliver.
        termios raw{};
        tcgetattr(output, &raw);
        cfmakeraw(&raw);
        tcsetattr(output, TCSANOW, &raw);
    } else {
        int out[2];
        check(pipe2(out, O_CLOEXEC) == 0, "pipe");
        reader = out[0];
        output = out[1];
    }
    int in[2];
    check(pipe2(in, O_CLOEXEC) == 0, "pipe");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    // Nothing here reads standard error, so it is discarded rather than piped.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv_strings{tool_path()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = environment(env);
    std::vector<char *> argv = pointers(argv_strings);
    std::vector<char *> envp = pointers(env_strings);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // Our copy of the output end must go, or the reader would never learn that the tool has
    // finished.
    close(output);
    errno = spawned;
    check(spawned == 0, "spawn");
    // A tool that has already exited must not take the test down with it.
    std::signal(SIGPIPE, SIG_IGN);

    std::string shown;
    // Generous: the wait is for a line that has already been written, not a
    // measure of speed.
    constexpr int kPatienceMs = 10000;
    // Returns false on timeout, end of file or error alike. On Linux a terminal whose other side
    // has closed gives a read error rather than 0, so both count as the end.
    const auto read_some = [&]() {
        pollfd fd{reader, POLLIN, 0};
        if (poll(&fd, 1, kPatienceMs) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(reader, buf, sizeof buf);
        if (n <= 0) return false;
        shown.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    // After one failed wait the remaining chunks are written without waiting, so a stuck tool
    // costs one timeout and leaves one marker in the result.
    bool waiting = true;
    for (const std::string &chunk : chunks) {
        const auto lines_shown = [&shown] {
            return static_cast<std::size_t>(std::count(shown.begin(), shown.end(), '\n'));
        };
        const std::size_t before = lines_shown();
        check(write(in[1], chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size()),
              "write");
        // Only a new newline ends the wait. If two lines were shown before the chunk, "ab" keeps
        // the count at 2 and a following "c\n" raises it to 3.
        while (waiting && lines_shown() == before) {
            if (!read_some()) {
                shown += "<no output while the input stayed open>";
                waiting = false;
            }
        }
    }
    // End of input lets the tool finish, and what it still prints is then collected.
    close(in[1]);
    while (read_some()) {}
    close(reader);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return shown;
}

std::string run_veltra_on_terminal(const std::vector<std::string> &args,
                                   const std::vector<std::string> &env,
                                   const std::vector<std::string> &lines) {
    std::vector<std::string> chunks;
    for (const std::string &line : lines)
        chunks.push_back(line + "\n");
    return run_veltra_fed(args, env, chunks, true);
}

// An odd last digit stands alone: "abc" with ':' gives "ab:c".
std::string separated(const std::string &hex, char sep) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i != 0) out += sep;
        out.append(hex, i, 2);
    }
    return out;
}

// Labels that differ only in punctuation become the same name: "a-b" and "a b" both give "a_b".
std::string test_name(std::string label) {
    for (char &c : label) {
        // The cast is needed because isalnum is undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
    }
    return label;
}

std::string tool_path() {
    return VELTRA_TOOL_PATH;
}

std::string in_child(const std::function<std::string()> &child) {
    int fds[2];
    check(pipe(fds) == 0, "pipe");
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    const pid_t pid = fork();
    check(pid >= 0, "fork");
    if (pid == 0) {
        close(fds[0]);
        // The library prints its log lines; they are not the child's answer.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        const std::string text = child();
        std::fflush(stdout);
        // write may take only part of the text, so the loop goes on from what has been written.
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) _exit(1);
            done += static_cast<std::size_t>(n);
        }
        // _exit skips the destructors of statics copied from the parent. A normal exit would, for
        // one, remove the parent's scratch directory.
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n = 0;
    // Reading to the end before waitpid keeps a child with a long answer from blocking on a full
    // pipe.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    check(waitpid(pid, &wstatus, 0) == pid, "waitpid");
    // A failed child may have sent part of its answer, so the text is dropped and the caller gets
    // an exception.
    if (exit_status(wstatus) != 0) throw std::runtime_error("child process failed");
    return text;
}

} // namespace veltra::tool_test
