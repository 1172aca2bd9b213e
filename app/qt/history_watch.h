// HistoryWatch: says when the daemon's history may have gained rows, without
// polling. A file watch (QFileSystemWatcher: inotify on Linux, kqueue on
// macOS) on events.sqlite and on its write-ahead log, where every commit of
// the daemon lands, and on the folders that hold them, so that files made
// later (the daemon's first start, a log made anew after a restart) are
// watched once they appear. Folder changes alone (a file added or renamed
// beside them) only look for such files; `changed` runs when a watched file
// was written (its size or modification time moved) and when one was newly
// watched. Nothing runs in between.
//
// The file watch also reports changes of a file's attributes, and every
// reader of the database sets those of the log and its index (SQLite matches
// their owner and mode to the database's on each open): the app's own read
// would report itself. So a file whose size and modification time stayed
// as they were counts as unchanged.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

namespace tessivar::app {

class HistoryWatch : public QObject {
 public:
  // `database` is events.sqlite; its folder and that folder's parent are
  // watched while they exist.
  HistoryWatch(std::filesystem::path database, std::function<void()> changed);

  // Makes the database's folder when it is missing (0700), watches what
  // exists now and runs `changed` when the database is there.
  void start();
  // The paths watched now, for tests.
  QStringList watched() const;

 private:
  // Watches each wanted path that exists and is not watched yet; true when
  // the database or its log was among them.
  bool refresh();
  // Whether `path` was written since it was last looked at.
  bool written(const std::filesystem::path& path);

  struct Written {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const Written&) const = default;
  };
  std::filesystem::path database_;
  std::map<std::filesystem::path, std::optional<Written>> seen_;
  std::function<void()> changed_;
  QFileSystemWatcher watcher_;
};

}  // namespace tessivar::app
