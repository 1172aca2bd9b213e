#include "app/qt/network_notices.h"

#include <QFileInfo>
#include <QtDebug>

#include <set>

#include "app/qt/companion_ui.h"
#include "app/qt/history_watch.h"
#include "app/qt/qt_text.h"
#include "platform/interfaces.h"
#include "vendors/vendors.h"

namespace tessivar::app {

NetworkNotices::NetworkNotices(const CompanionOptions& options, ProcessRunner& runner,
                               DesktopNotifier::TrayFn tray, std::function<void()> activated)
    : options_(options),
      runner_(runner),
      notifier_(std::make_unique<DesktopNotifier>(options.notificationBus, std::move(tray),
                                                  std::move(activated))) {
  // One worker, so notices are shown in the order their rows came.
  pool_.setMaxThreadCount(1);
  settle_.setSingleShot(true);
  QObject::connect(&settle_, &QTimer::timeout, this, [this] {
    read();
    if (++reread_ < kRereads.size()) settle_.start(kRereads[reread_] - kRereads[reread_ - 1]);
  });
}

NetworkNotices::~NetworkNotices() {
  if (read_) read_->cancel();
  // A notice being built posts to this object; it is waited for, and what it
  // posted goes with the object.
  pool_.waitForDone();
}

void NetworkNotices::start() {
  cursor_ = readNoticeCursor(options_.folders.noticeCursorFile());
  watch_ = std::make_unique<HistoryWatch>(options_.folders.eventDatabase(), [this] {
    read();
    // A commit's writes reach the log before readers can see the commit (the
    // writer syncs the log, then publishes the commit in the shared index,
    // which no file watch sees): read again shortly after the last change.
    reread_ = 0;
    settle_.start(kRereads[0]);
  });
  watch_->start();
}

void NetworkNotices::read() {
  if (read_) {
    again_ = true;
    return;
  }
  const auto database = options_.folders.eventDatabase();
  if (!QFileInfo::exists(qpath(database))) return;
  ChildCommand command;
  command.program = options_.sqliteProgram;
  // Read-only: the tool then leaves the log and its index file as they are,
  // where a closing reader would remove them (and the watch would see it).
  // A lock the daemon holds for a moment (its start, a checkpoint) is waited
  // for rather than failing the read.
  command.arguments = {
      QStringLiteral("-readonly"),     QStringLiteral("-json"), QStringLiteral("-cmd"),
      QStringLiteral(".timeout 2000"), qpath(database),         qs(noticeQuery(cursor_))};
  command.output = ChildCommand::Output::capture;
  command.timeLimit = options_.sqliteTimeout;
  ++reads_;
  read_ = runner_.run(this, std::move(command), [this](const ChildOutcome& o) { readDone(o); });
}

void NetworkNotices::readDone(const ChildOutcome& outcome) {
  read_ = nullptr;
  std::optional<NoticeRead> got;
  if (outcome.success()) got = decodeNoticeRead(outcome.output.toStdString());
  if (!got) {
    // The next change tries again; a daemon that is still making its tables
    // fails the first read, so only the first failure is told.
    if (!toldReadFailure_) {
      toldReadFailure_ = true;
      qWarning().noquote() << "desktop notices: could not read the history with"
                           << options_.sqliteProgram
                           << (outcome.started
                                   ? QStringLiteral("(exit status %1)").arg(outcome.exitCode)
                                   : outcome.startError);
    }
  } else {
    toldReadFailure_ = false;
    NoticeStep step = planNoticeStep(cursor_, *got);
    remember(step.cursor);
    if (step.readAgain) again_ = true;
    if (!step.rows.empty()) build(std::move(step.rows), step.unread);
  }
  if (again_) {
    again_ = false;
    read();
  }
}

void NetworkNotices::remember(int64_t cursor) {
  if (cursor_ == cursor) return;
  cursor_ = cursor;
  if (Status written = writeNoticeCursor(options_.folders.noticeCursorFile(), cursor); !written) {
    // Kept in memory for this run; a restart may tell these rows again.
    qWarning().noquote() << "desktop notices:" << qs(written.error().message);
  }
}

void NetworkNotices::build(std::vector<NoticeRow> rows, int64_t unread) {
  ++building_;
  pool_.start([this, rows = std::move(rows), unread] {
    const auto routers = tessivar::platform::defaultGateways();
    const std::set<std::string> gateways(routers.begin(), routers.end());
    // The registries are read here, the first time an address needs a name.
    const MakerFn maker = [](std::string_view hw) {
      return vendors::processVendors("pellux-orvat-companion").of(hw);
    };
    std::vector<LanChanges> deltas;
    for (const auto& row : rows) {
      if (auto changes = readLanDelta(row.payload, maker, gateways)) {
        deltas.push_back(std::move(*changes));
      }
    }
    auto notices = lanNotices(deltas, unread);
    QMetaObject::invokeMethod(
        this,
        [this, notices = std::move(notices)] {
          --building_;
          for (const auto& n : notices) notifier_->show(n);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace tessivar::app
