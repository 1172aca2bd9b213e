// NetworkNotices: new devices and changed hardware addresses on the LAN,
// told at the desktop as the daemon records them. HistoryWatch says when the
// history may have changed; then one read through the command-line SQLite
// tool (through ProcessRunner, like the digest; read-only, so the read
// itself changes no file that is watched) gives the "lan.delta" rows after
// the cursor remembered in the app's folder, and again a few times shortly
// after the last change (kRereads): a commit becomes visible to readers only
// after its last write to the files, once the writer has synced them; a worker
// thread reads the rows into
// notices (app/core/lan_notices.h), naming makers from the one vendor table
// of the process, loaded there on the first address it has to name and kept,
// and the default gateways from platform/interfaces.h; DesktopNotifier
// shows them. A change while a read runs is read once that one is done.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/lan_notices.h"
#include "app/core/notice_history.h"
#include "app/qt/companion_options.h"
#include "app/qt/desktop_notifier.h"
#include "app/qt/process_runner.h"

namespace tessivar::app {

class HistoryWatch;

class NetworkNotices : public QObject {
 public:
  // When, after the last change of the files, the history is read again.
  static constexpr std::array<std::chrono::milliseconds, 3> kRereads{
      std::chrono::milliseconds(50), std::chrono::milliseconds(250),
      std::chrono::milliseconds(1000)};

  NetworkNotices(const CompanionOptions& options, ProcessRunner& runner,
                 DesktopNotifier::TrayFn tray, std::function<void()> activated);
  ~NetworkNotices() override;

  // Reads the remembered cursor and starts watching.
  void start();

  // For tests.
  std::optional<int64_t> cursor() const { return cursor_; }
  int reads() const { return reads_; }
  bool idle() const { return !read_ && !again_ && building_ == 0 && !settle_.isActive(); }
  DesktopNotifier& notifier() { return *notifier_; }
  HistoryWatch& watch() { return *watch_; }

 private:
  void read();
  void readDone(const ChildOutcome& outcome);
  void remember(int64_t cursor);
  // Off the main thread: rows to notices, then shown on the main thread.
  void build(std::vector<NoticeRow> rows, int64_t unread);

  const CompanionOptions& options_;
  ProcessRunner& runner_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::unique_ptr<HistoryWatch> watch_;
  QPointer<ChildRun> read_;
  bool again_ = false;
  int reads_ = 0;
  int building_ = 0;
  bool toldReadFailure_ = false;
  std::optional<int64_t> cursor_;
  QTimer settle_;
  size_t reread_ = 0;  // the next of kRereads
  QThreadPool pool_;
};

}  // namespace tessivar::app
