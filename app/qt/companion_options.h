// What one run of the app works with: its folders, where the daemon builds
// are, the tools it runs and the few waits it allows. defaultCompanionOptions
// gives a real run's; tests make their own.
#pragma once

#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/folders.h"

namespace tessivar::app {

struct CompanionOptions {
  CompanionFolders folders;
  // Where the daemon executable is looked for, in order.
  std::vector<std::filesystem::path> daemonCandidates;
  std::string daemonBinaryName;
  std::string captureBinaryName;
  // The login item (autostart entry).
  std::filesystem::path autostartDir;
  std::filesystem::path executable;
  // The launch-time pairing window; none to leave it out.
  std::optional<std::chrono::milliseconds> initialPairingDelay = std::chrono::milliseconds(600);
  std::chrono::milliseconds challengeWait{1000};
  // The command-line SQLite tool, looked up on PATH.
  QString sqliteProgram = QStringLiteral("sqlite3");
  // The longest the digest (and a read for the desktop notices) waits for the
  // tool before giving up on it.
  std::chrono::milliseconds sqliteTimeout{10000};
  // The D-Bus address of the session bus where the desktop's notification
  // service is asked; empty: the desktop session's own.
  QString notificationBus;
  // How a shell command runs with administrator rights (program first);
  // empty: the platform's administrator shell.
  std::function<std::vector<std::string>(const std::string& script)> adminShellCommand;
  // The computer's LAN address as the daemon's -addr lan would pick it now;
  // empty: the platform's localIPv4.
  std::function<std::optional<std::string>()> lanAddress;
  // The port test's tool, looked up on PATH.
  QString lsofProgram = QStringLiteral("lsof");
  // How a folder is shown in the desktop's file manager (program first);
  // empty: the platform's.
  std::function<std::vector<std::string>(const std::string& folder)> folderOpenerCommand;
  // How long a daemon asked to stop (on quit, removal, or one left by an
  // earlier run) has before it is killed: the daemon allows its HTTP server
  // five seconds to shut down.
  std::chrono::milliseconds daemonExitWait{8000};
};

CompanionOptions defaultCompanionOptions();

}  // namespace tessivar::app
