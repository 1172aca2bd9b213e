// One app per user: the first process takes a lock file and listens on a
// local socket; a later launch finds the lock taken, tells the running one to
// reopen (it shows the pairing window) and exits.
#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>

namespace tessivar::app {

class SingleInstance {
 public:
  // `key` names the instance; the app passes its appSupport folder, so every
  // user (and every test HOME) has its own.
  explicit SingleInstance(const QString& key);
  ~SingleInstance();

  // True when this process is now the one instance. False when another runs:
  // it has been asked to reopen (as far as it could be reached).
  bool claim();
  void onReopen(std::function<void()> handler) { onReopen_ = std::move(handler); }

  const QString& serverName() const { return name_; }

 private:
  void accept(QLocalSocket* socket);

  QString name_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
  std::function<void()> onReopen_;
};

}  // namespace tessivar::app
