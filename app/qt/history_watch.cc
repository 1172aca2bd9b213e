#include "app/qt/history_watch.h"

#include <QFileInfo>

#include "app/qt/qt_text.h"

namespace tessivar::app {

HistoryWatch::HistoryWatch(std::filesystem::path database, std::function<void()> changed)
    : database_(std::move(database)), changed_(std::move(changed)) {
  QObject::connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this](const QString&) {
    // A file replaced or removed drops out of the watch: watch what is there now.
    refresh();
    if (changed_) changed_();
  });
  QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString&) {
    if (refresh() && changed_) changed_();
  });
}

void HistoryWatch::start() {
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
    if (watcher_.addPath(path) && (p == database_ || p == wal)) fileAdded = true;
  }
  return fileAdded;
}

}  // namespace tessivar::app
