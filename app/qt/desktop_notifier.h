// DesktopNotifier: shows a notice through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), with the app's name,
// icon and desktop entry so that the desktop's settings can mute the app;
// without that service, as the tray icon's own message; without a tray, not
// at all. Never a dialog. A click on a notice (its default action) or on the
// tray's message runs `activated`.
//
// Everything is asynchronous on the main thread: the service's capabilities
// are asked once (asked again after a failure), each notice is one Notify
// call, and a call that fails or is not answered within kCallTimeout shows
// the notice in the tray instead. The bus is opened on the first notice, so
// an app that has nothing to tell never touches it.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <set>

#include "app/core/lan_notices.h"

class QSystemTrayIcon;

namespace tessivar::app {

class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  // The tray icon that may show messages; null while there is no tray.
  using TrayFn = std::function<QSystemTrayIcon*()>;
  static constexpr std::chrono::milliseconds kCallTimeout{5000};

  // `busAddress`: the D-Bus address of the session bus to use; empty for
  // the desktop session's own (DBUS_SESSION_BUS_ADDRESS).
  DesktopNotifier(QString busAddress, TrayFn tray, std::function<void()> activated);
  ~DesktopNotifier() override;

  void show(const DesktopNotice& notice);

  // For tests: the notices the service has shown and not yet closed.
  const std::set<uint>& openNotices() const { return open_; }

 private slots:
  void actionInvoked(uint id, const QString& action);
  void notificationClosed(uint id, uint reason);

 private:
  bool connectBus();
  void askCapabilities();
  void send(const DesktopNotice& notice);
  void showInTray(const DesktopNotice& notice, const QString& why);

  QString busAddress_;
  QString connectionName_;
  TrayFn tray_;
  std::function<void()> activated_;
  std::optional<QDBusConnection> bus_;
  bool subscribed_ = false;
  std::optional<QStringList> capabilities_;
  bool asking_ = false;
  std::deque<DesktopNotice> waiting_;  // for the capabilities' answer
  std::set<uint> open_;
  QSystemTrayIcon* trayConnected_ = nullptr;
};

// The body as the service takes it: the text as it is, or with "&", "<" and
// ">" escaped when the service reads markup (capability "body-markup").
QString noticeBody(const DesktopNotice& notice, bool markup);

}  // namespace tessivar::app
