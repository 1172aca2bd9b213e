#include "app/qt/history_watch.h"

#include <QFileInfo>

#include "app/qt/qt_text.h"
#include "base/make_dirs.h"

namespace tessivar::app {

HistoryWatch::HistoryWatch(std::filesystem::path database, std::function<void()> changed)
    : database_(std::move(database)), changed_(std::move(changed)) {
  QObject::connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
    // A file replaced or removed drops out of the watch: watch what is there now.
    bool added = refresh();
    if ((written(path.toStdString()) || added) && changed_) changed_();
  });
  QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString&) {
    if (refresh() && changed_) changed_();
  });
}

void HistoryWatch::start() {
  // The daemon's folder, made as its launch makes it, so that the watch has a
  // place to look from even before the daemon's first start.
  (void)makeDirs(database_.parent_path().string(), 0700);
  refresh();
  if (QFileInfo::exists(qpath(database_)) && changed_) changed_();
}

QStringList HistoryWatch::watched() const {
  return watcher_.directories() + watcher_.files();
}

bool HistoryWatch::refresh() {
  const auto folder = database_.parent_path();
  const std::filesystem::path wal = database_.string() + "-wal";
  const QStringList watching = watched();
  bool fileAdded = false;
  for (const auto& p : {folder.parent_path(), folder, database_, wal}) {
    const QString path = qpath(p);
    if (watching.contains(path) || !QFileInfo::exists(path)) continue;
    if (watcher_.addPath(path) && (p == database_ || p == wal)) {
      (void)written(p);
      fileAdded = true;
    }
  }
  return fileAdded;
}

bool HistoryWatch::written(const std::filesystem::path& path) {
  std::optional<Written> now;
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  auto modified = std::filesystem::last_write_time(path, ec);
  if (!ec) now = Written{size, modified};
  auto& before = seen_[path];
  const bool moved = before != now;
  before = now;
  return moved;
}

}  // namespace tessivar::app
