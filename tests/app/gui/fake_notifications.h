// A session bus of the test's own (a dbus-daemon child with no activatable
// services) and, on it when asked, a notification service that records each
// Notify call and can click a notice (ActionInvoked) as a person would.
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

namespace tessivar::app::test {

// One Notify call as the service received it.
struct ReceivedNotice {
  uint id = 0;
  QString appName;
  uint replacesId = 0;
  QString appIcon;
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
  int expireTimeout = 0;
  int urgency() const;  // the "urgency" hint as a number; -1 when absent or not a byte
};

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  bool running() const { return !address_.isEmpty(); }
  const QString& address() const { return address_; }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
};

class FakeNotificationService : public QDBusVirtualObject {
 public:
  // Takes org.freedesktop.Notifications on the bus at `address`;
  // `capabilities` is what GetCapabilities answers.
  FakeNotificationService(const QString& address,
                          QStringList capabilities = {"actions", "body", "body-markup"});
  ~FakeNotificationService() override;
  bool registered() const { return registered_; }

  const std::vector<ReceivedNotice>& notices() const { return notices_; }
  int capabilityCalls() const { return capabilityCalls_; }
  // Emits ActionInvoked(id, action), then (as a click closes it)
  // NotificationClosed(id, 2) when `closes`.
  void invoke(uint id, const QString& action = QStringLiteral("default"), bool closes = true);

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  QString name_;
  QDBusConnection bus_;
  bool registered_ = false;
  uint nextId_ = 41;
  int capabilityCalls_ = 0;
  QStringList capabilities_;
  std::vector<ReceivedNotice> notices_;
};

}  // namespace tessivar::app::test
