// The one way the daemon runs other programs (traceroute, lsof, sqlite3,
// pkexec; arp and ndp on macOS): posix_spawn without a shell, standard input from /dev/null,
// standard output and error through pipes that are read as the bytes
// arrive, an optional time limit, and a kill when the caller's token ends.
//
// Written on posix_spawn directly rather than Boost.Process v2: what the
// runner needs (a process group per child, so that a kill also reaches what a
// script started; default signal state whatever the daemon set; one poll loop
// over both pipes, the cancellation wake-up and the child's exit; a bounded
// drain after the kill) is a handful of POSIX calls here, where Boost.Process
// would need custom launcher hooks and an io_context per call.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/result.h"

namespace tessivar::platform {

// What happens to one output stream of the child. With neither `capture` nor
// `onLine` the stream goes to /dev/null and is never read.
struct ChildStream {
  // Keep the bytes (up to `ChildCommand::maxCaptureBytes`) in the result.
  bool capture = false;
  // Called on the caller's thread for every complete line as it arrives,
  // without its "\n" (and without a "\r" before it); a last line without a
  // newline is delivered at the end. Lines longer than
  // `ChildCommand::maxLineBytes` are dropped whole.
  std::function<void(std::string_view line)> onLine;

  bool wanted() const { return capture || static_cast<bool>(onLine); }
};

struct ChildCommand {
  // Run as given: no shell and no search path (see findExecutable).
  std::filesystem::path program;
  // argv[1..]; argv[0] is `program`.
  std::vector<std::string> args;
  // The child's environment ("K=V"); nullopt inherits the daemon's.
  std::optional<std::vector<std::string>> environment;
  ChildStream out;
  ChildStream err;
  // Standard error goes into the standard output pipe, interleaved as written
  // (`err` is then unused).
  bool errToOut = false;
  // The child is killed once this much time has passed since it started.
  std::optional<std::chrono::milliseconds> timeLimit;
  size_t maxLineBytes = 64 * 1024;
  size_t maxCaptureBytes = 16 * 1024 * 1024;
};

struct ChildResult {
  // Why the runner killed the child, if it did.
  enum class Kill { none, cancelled, timeLimit };

  std::optional<int> exitCode;  // set when the child exited
  std::optional<int> signal;    // set when a signal ended it
  Kill killed = Kill::none;
  std::string out;  // captured standard output
  std::string err;  // captured standard error
  bool outTruncated = false;
  bool errTruncated = false;
  // From just before the start until the child had been waited for.
  std::chrono::nanoseconds elapsed{0};

  bool success() const { return exitCode && *exitCode == 0; }
  // "" on success, else "exit status 3" or "signal: killed".
  std::string failureText() const;
};

// Starts the program and runs it to its end. The child is killed (SIGKILL to
// its whole process group) when `cancel` ends, when the token's deadline or
// `timeLimit` passes, or when the caller's line handler throws; after a kill
// the pipes are drained for at most a short grace period, so the call always
// returns. A child that exits while something it started still holds the
// pipes open has that process group killed after the same grace period.
//
// Errors (nothing ran): a token that has already ended ("context canceled"),
// pipe setup, or the start itself ("start /path: no such file or directory").
Result<ChildResult> runChild(const CancelToken& cancel, const ChildCommand& command);

// The first entry of `searchPath` (colon-separated, like PATH) holding `name`
// as an executable regular file. A name with a slash is checked as it stands.
// Empty and relative entries of the search path are skipped.
std::optional<std::filesystem::path> findExecutable(std::string_view name,
                                                    std::string_view searchPath);
// The same against the daemon's PATH.
std::optional<std::filesystem::path> findExecutable(std::string_view name);

// True when `p` names an executable regular file (symbolic links followed).
bool isExecutableFile(const std::filesystem::path& p);

}  // namespace tessivar::platform
