// The capture helper's texts without any process: the shell script that runs
// the capture build as root and records its pid, the command that starts that
// script in the background, the script that stops it, the quoting they share,
// and the failure text of an administrator shell. How a script reaches an
// administrator shell is per OS (app/platform).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessivar::app {

// The outcome of one administrator shell.
struct AdminShellResult {
  bool success = false;
  std::string message;  // failure: for the user
};

// Single quotes around `text`, each single quote inside written as '\''.
std::string shellQuote(std::string_view text);

struct CaptureHelperPaths {
  std::filesystem::path binary;
  std::filesystem::path configDir;
  std::filesystem::path pairingCodeFile;
  std::filesystem::path pidFile;
  std::filesystem::path logFile;
  std::string port;
};

// The helper script, 35 lines, without a final line break.
std::string captureHelperScript(const CaptureHelperPaths& paths);

// "/bin/sh '<script>' >/dev/null 2>&1 &": the shell returns at once.
std::string captureHelperLaunchCommand(const std::filesystem::path& script);

// Stops the process `pid` (termination signal, up to 50 checks 0.1 s apart,
// then the kill signal) and removes the pid file; without a pid only the removal.
std::string captureHelperStopScript(std::optional<int> pid, const std::filesystem::path& pidFile);

// The failure text of an administrator shell that exited non-zero: its
// trimmed output, or the fixed sentence when there is none.
std::string adminShellFailureText(std::string_view output);

}  // namespace tessivar::app
