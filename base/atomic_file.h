// Replacing a file so that readers and a crash see either the old or the new
// content, never a mix: the bytes go to a temporary file in the same folder,
// which is synced and renamed over the target, and then the folder is synced.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace tessivar {

// Writes `bytes` to `path` atomically. A file that already exists keeps its
// mode and, when this process runs as root, its owner and group (so that a
// daemon run as an ordinary user can still read what a root run wrote); a
// new file gets `modeIfNew`, and from a root run into a folder that belongs to
// someone else, that folder's owner and group. On any failure the target is left as it was and
// the temporary file is removed.
Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t modeIfNew = 0600);

// Removes the temporary files that writeFileAtomic of `path` leaves behind
// when the process is killed mid-write; returns how many went. Only the one
// process that rewrites `path` may call it, while it is not writing.
int removeStaleTempFiles(const std::string& path);

}  // namespace tessivar
