// The app's two per-user folders and the paths under them: `appSupport`
// ("Pellux Orvat/Companion" under the user's application-data folder) holds the
// daemon's configuration directory; `logDir` ("Pellux Orvat" under the user's
// log folder) holds the daemon log. Also the daemon's fixed command line and
// where its executable is looked for. The per-OS base folders come from
// app/platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/config_files.h"

namespace tessivar::app {

struct CompanionFolders {
  std::filesystem::path appSupport;
  std::filesystem::path logDir;

  std::filesystem::path configDir() const { return appSupport / "tessivard"; }
  std::filesystem::path pairingCodeFile() const { return configDir() / protocol::kPairingCodeFile; }
  std::filesystem::path eventDatabase() const { return configDir() / protocol::kEventsFile; }
  std::filesystem::path daemonLog() const { return logDir / "Pellux Orvat Companion.log"; }
  std::filesystem::path captureHelperPidFile() const { return appSupport / "capture-helper.pid"; }
  // The last history row the desktop notices have seen.
  std::filesystem::path noticeCursorFile() const { return appSupport / "notice-cursor"; }
  std::filesystem::path captureHelperScript() const { return appSupport / "run-capture-helper.sh"; }
  std::filesystem::path captureHelperLog() const {
    return logDir / "Pellux Orvat Capture Helper.log";
  }
};

// `applicationData` is the user's folder for application data, `logs` the
// folder for logs (macOS: ~/Library/Application Support and ~/Library/Logs).
CompanionFolders companionFolders(const std::filesystem::path& applicationData,
                                  const std::filesystem::path& logs);

// -addr lan -port PORT -config DIR -pairing-code-file FILE
// (protocol::companionDaemonArguments), the paths cleaned.
std::vector<std::string> daemonArguments(std::string_view port, const CompanionFolders& folders);

// Where the daemon executable is looked for, in order: beside the app's
// executable, then <prefix>/libexec/tessivar (the prefix being the parent of
// the executable's folder).
std::vector<std::filesystem::path> daemonBinaryCandidates(const std::filesystem::path& appDir,
                                                          std::string_view binaryName);

// The capture helper's pid file text as a process id: a positive decimal
// number (optional sign, surrounding white space ignored) that fits a pid.
std::optional<int> parsePidText(std::string_view text);

}  // namespace tessivar::app
