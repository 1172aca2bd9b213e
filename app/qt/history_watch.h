// HistoryWatch: says when the daemon's history may have gained rows, without
// polling. A file watch (QFileSystemWatcher: inotify on Linux, kqueue on
// macOS) on events.sqlite and on its write-ahead log, where every commit of
// the daemon lands, and on the folders that hold them, so that files made
// later (the daemon's first start, a log made anew after a restart) are
// watched once they appear. Folder changes alone (a file added or renamed
// beside them) only look for such files; `changed` runs when a watched file
// changed and when one was newly watched. Nothing runs in between.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>

#include <filesystem>
#include <functional>

namespace tessivar::app {

class HistoryWatch : public QObject {
 public:
  // `database` is events.sqlite; its folder and that folder's parent are
  // watched while they exist.
  HistoryWatch(std::filesystem::path database, std::function<void()> changed);

  // Watches what exists now; runs `changed` when the database is there.
  void start();
  // The paths watched now, for tests.
  QStringList watched() const;

 private:
  // Watches each wanted path that exists and is not watched yet; true when
  // the database or its log was among them.
  bool refresh();

  std::filesystem::path database_;
  std::function<void()> changed_;
  QFileSystemWatcher watcher_;
};

}  // namespace tessivar::app
