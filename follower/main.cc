// tessivard-follow DAEMON [ARGUMENT...]: runs the daemon and restarts it on
// the computer's new LAN address whenever that changes (see follow.h). The
// systemd user unit starts the daemon through it.
#include <iostream>

#include "base/log.h"
#include "follower/follow.h"
#include "platform/lan_address.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: tessivard-follow DAEMON [ARGUMENT...]\n";
    return 2;
  }
  tessivar::follow::FollowOptions options;
  options.argv.assign(argv + 1, argv + argc);
  options.lanAddress = [] { return tessivar::platform::localIPv4(); };
  options.log = [](const std::string& line) { tessivar::log::line("tessivard-follow: " + line); };
  return tessivar::follow::runFollower(options);
}
