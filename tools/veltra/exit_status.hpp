// The tool's exit statuses, for every subcommand alike.
#pragma once

namespace veltra::tool {

inline constexpr int kSuccess = 0;
// The run failed: an input without a report, a refusal, a write that failed.
inline constexpr int kFailure = 1;
// The command line asked for something that cannot work.
inline constexpr int kUsage = 2;
// Ended by SIGINT or SIGTERM before its work was done, as a shell reports it.
inline constexpr int kInterrupted = 130;

} // namespace veltra::tool
