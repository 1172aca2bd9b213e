// tessivard-follow's work: runs the daemon as its child, unchanged (its
// standard streams, its flags), and restarts it when the LAN address has
// changed and held for the move detector's second (app/core/lan_move.h, the
// tray app's own rule), so that a daemon started with -addr lan before the
// LAN existed (a user service at login) or on a network the laptop left binds,
// advertises and writes its pairing-code file for the address the computer
// has now. The platform's address watch says when to look (else a look every
// few seconds). A termination request is passed on to the daemon; when the
// daemon ends by itself, the follower ends with its status (128 + the signal
// for a signal), so the service manager's restart rules apply as before.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessivar::follow {

struct FollowOptions {
  // The daemon and its arguments, as given.
  std::vector<std::string> argv;
  // How long a daemon asked to stop for a move has before the kill signal.
  std::chrono::milliseconds exitWait{8000};
  // The LAN address as it is now.
  std::function<std::optional<std::string>()> lanAddress;
  // Where the follower's own lines go.
  std::function<void(const std::string&)> log;
};

// Runs until the daemon has ended for good; returns the exit status for the
// follower. A daemon that cannot be started gives status 1 after a line.
int runFollower(const FollowOptions& options);

}  // namespace tessivar::follow
