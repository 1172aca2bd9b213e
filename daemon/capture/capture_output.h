// Where capture files go: <user cache>/tessivar/captures (else under TMPDIR,
// else under /tmp), created 0700; each file named from the capture's start
// time and four secure random bytes, created exclusively with mode 0600.
// Before each capture the folder is pruned: capture files older than seven
// days go, then the oldest while the rest exceed 256 MiB.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "platform/user_dirs.h"
#include "protocol/rfc3339.h"

namespace tessivar {

// The folder that holds the tessivar/captures folder: the user cache folder,
// else (no $HOME and no cache variable) $TMPDIR, else /tmp.
std::string captureBaseDir(const platform::UserDirSources& src);
// <base>/tessivar/captures
std::string captureFolder(const platform::UserDirSources& src);

// "capture-20261214T011547Z-0a1b2c3d.pcap": the start time in UTC and the
// random bytes in lower-case hexadecimal.
std::string captureFileName(const protocol::WallTime& start, const std::array<uint8_t, 4>& random);

// Creates the folder (0700, with its parents), prunes it and names the new
// file in it.
Result<std::string> captureOutputPath(const protocol::WallTime& start,
                                      const platform::UserDirSources& src);
// The same from the process environment (platform::processUserDirSources: the
// home folder is $HOME, never the password database's entry).
Result<std::string> captureOutputPath(const protocol::WallTime& start);

// Deletes from `folder` the files with the exact extension ".pcap" that are
// older than seven days before `now`, then the oldest of the others while
// their total size exceeds 256 MiB. Other files and sub-folders stay; a file
// that vanishes meanwhile is no error.
Status pruneCaptureDirectory(const std::string& folder, std::chrono::system_clock::time_point now);

// Opens a new file write-only, exclusively (an existing file is an error),
// with mode 0600; the descriptor.
Result<int> createCaptureFile(const std::string& path);

}  // namespace tessivar
