// Runs a program as a user would: arguments, environment, standard input;
// collects both outputs and the exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace veltra::tool_test {

struct Outcome {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// env: NAME=VALUE entries added to (or replacing) the environment, from
// which VELTRA_KEY never leaks in; input: written to standard input, which
// is then closed.
Outcome run(const std::string &program, const std::vector<std::string> &args,
            const std::vector<std::string> &env = {}, const std::string &input = {});

// The built tool, its randomness fixed to what an unseeded process has, so
// that its frames equal the library's in a fresh process (see in_child).
Outcome run_veltra(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                   const std::string &input = {});

// What child() returns, run in a forked child whose standard output (the
// library's printing) goes nowhere. A test process that builds no command
// itself hands the child the library as a newly started process has it: no
// sequence number taken, rand() not drawn, just as the tool starts.
std::string in_child(const std::function<std::string()> &child);

// A directory of this test process's own, removed when it exits, so that
// test runs side by side never share a file.
std::string scratch_dir();

// Why no pseudo-terminal can be opened here (a minimal chroot may have no
// /dev/pts), or "" when one can.
std::string pseudo_terminal_missing();

// Runs the tool with its standard output on a terminal and feeds lines one
// at a time: each line is written only once the output of the one before it
// has arrived, so the run succeeds only if every line's output comes out
// while standard input is still open. Returns what the terminal showed.
std::string run_veltra_on_terminal(const std::vector<std::string> &args,
                                   const std::vector<std::string> &env,
                                   const std::vector<std::string> &lines);

// The same with standard output on a pipe (terminal false) or a terminal,
// feeding raw chunks: each chunk is written only once the output of the one
// before it has arrived.
std::string run_veltra_fed(const std::vector<std::string> &args,
                           const std::vector<std::string> &env,
                           const std::vector<std::string> &chunks, bool terminal);

// Hex text with sep between its bytes: "0a1b" -> "0a:1b".
std::string separated(const std::string &hex, char sep);

// A table row's name as a test name: letters and digits, '_' for the rest.
std::string test_name(std::string label);

// The path of a helper or tool that CMake names (see CMakeLists.txt).
std::string tool_path();

} // namespace veltra::tool_test
