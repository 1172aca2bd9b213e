// Where this build tree put the programs that tests start, and where the
// source tree is. The paths live in one generated-by-definition source file,
// so every other test file compiles the same in any clone folder (and ccache
// can share its objects between clones).
#pragma once

#include <string>

namespace tessivar::test {

std::string daemonBinary();                         // the ordinary daemon build
std::string captureDaemonBinary();                  // the capture (libpcap) daemon build
std::string ctlBinary();                            // tessivarctl
std::string companionBinary();                      // the tray app; empty when not built
std::string helperBinary(const std::string& name);  // a test helper program in the bin folder
std::string sourceDir();                            // the root of the source tree

}  // namespace tessivar::test
