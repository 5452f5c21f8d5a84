// When a test waits for something that cannot come: it says what it saw and
// ends the test executable, in place of a hang that ends only at ctest's
// timeout with nothing said.
#pragma once

#include <string>

namespace veltra::test {

// Writes what, then what the process wrote to a captured standard error so
// far, then every thread's stack (through gdb, when installed; else each
// thread's name and where the kernel holds it) to the standard error the
// process began with, even while a test captures it. Ends the process with
// status 1.
[[noreturn]] void fail_stuck(const std::string &what);

} // namespace veltra::test
