// Recognising an ordinary daemon that an earlier run of the app left behind
// (the app crashed before its parent-death signal existed, or the daemon was
// started by hand with the app's folders): the daemon executable of this
// build, run with `-config` naming the app's own configuration folder. Such a
// process holds the port and the app's files, so the app stops it before it
// starts its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessivar::app {

// Whether `args` (argv, argv[0] first) run the executable named
// `binaryName` (the file name of argv[0], or of `executable` when the system
// gives it) with a configuration folder equal to `configDir` (both cleaned,
// base/path_text.h). The arguments are read by the daemon's own parser
// (protocol/daemon_command_line.h): "-config DIR", "--config DIR",
// "-config=DIR" or "--config=DIR", the last one winning, up to a "--" or the
// first argument that is not a flag; arguments the daemon refuses match
// nothing.
bool isLeftoverDaemon(const std::vector<std::string>& args, std::string_view executable,
                      std::string_view binaryName, std::string_view configDir);

}  // namespace tessivar::app
