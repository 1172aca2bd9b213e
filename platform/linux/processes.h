// The process list from a /proc tree: the real user id from each
// <pid>/status ("Uid:" line, first field), the arguments from <pid>/cmdline
// (split on NUL bytes) and the executable from the <pid>/exe link. The tree's
// root is a parameter so tests can read a tree they made.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.h"

namespace tessivar::platform::procfs {

// The real uid of a status file's text; nullopt without a readable Uid line.
std::optional<unsigned> realUidFromStatus(std::string_view status);

// The arguments of a cmdline file's bytes: split on NUL, the final NUL ending
// the last argument (an argument may be empty: "a\0\0b\0" is "a", "", "b").
std::vector<std::string> argsFromCmdline(std::string_view cmdline);

// Every numeric entry of `procRoot` whose status can be read.
std::vector<ProcessEntry> listProcessesIn(const std::filesystem::path& procRoot);

}  // namespace tessivar::platform::procfs
