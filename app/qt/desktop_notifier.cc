/*
 * Delivers notices over D-Bus, with the tray icon as the way out when that fails. show() opens the
 * bus on demand and parks notices in waiting_ until a GetCapabilities call has answered; send()
 * then shapes each Notify call to the cached answer. A failed call at either stage hands its
 * notices to showInTray(), and a failed Notify also drops the cache. The ids in open_ link the
 * service's replies to its later click and close signals.
 */
#include "app/qt/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include "app/qt/companion_ui.h"
#include "app/qt/qt_text.h"

namespace tessivar::app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The app as the desktop knows it: its name, its icon and its desktop entry
// (by which the desktop's settings mute it).
const QString kAppName = QStringLiteral("Pellux Orvat Companion");
const QString kAppIcon = QStringLiteral("pellux-orvat-companion");
const QString kDesktopEntry = QStringLiteral("pellux-orvat-companion");
// The key that send() offers and actionInvoked() compares against, so both must use this constant;
// the notification specification reserves it for a click on the notice itself.
const QString kDefaultAction = QStringLiteral("default");

// Keeps a notice to a single log line: the summary "Peer" with a body of "a", a newline and "b" is
// logged as Peer / a | b.
QString oneLine(const DesktopNotice& n) {
  return qs(n.summary) + QStringLiteral(" / ") + qs(n.body).replace(QLatin1Char('\n'), " | ");
}

const char* urgencyWord(NoticeUrgency u) {
  switch (u) {
    case NoticeUrgency::low:
      return "low";
    case NoticeUrgency::normal:
      return "normal";
    case NoticeUrgency::critical:
      return "critical";
  }
  return "normal";
}

}  // namespace

// An ampersand already in the text is escaped like any other, so the body must arrive as plain
// text, not as markup.
QString noticeBody(const DesktopNotice& notice, bool markup) {
  QString body = qs(notice.body);
  return markup ? body.toHtmlEscaped() : body;
}

DesktopNotifier::DesktopNotifier(QString busAddress, TrayFn tray, std::function<void()> activated)
    : busAddress_(std::move(busAddress)), tray_(std::move(tray)), activated_(std::move(activated)) {
  // A connection of its own to a bus given by address, by a name no other
  // notifier shares.
  static int made = 0;
  // connectToBus() returns the existing connection when a name is taken, so a shared name would
  // let one notifier's destructor disconnect another's bus.
  connectionName_ = QStringLiteral("tessivar-notices-%1").arg(++made);
}

DesktopNotifier::~DesktopNotifier() {
  if (bus_ && subscribed_) {
    bus_->disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                     SLOT(actionInvoked(uint, QString)));
    bus_->disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(notificationClosed(uint, uint)));
  }
  // Only the private connection is closed; sessionBus() is shared by the whole process, so there
  // the two slots are merely unsubscribed.
  if (bus_ && !busAddress_.isEmpty()) QDBusConnection::disconnectFromBus(connectionName_);
}

bool DesktopNotifier::connectBus() {
  // bus_ is set even when connecting fails, which is what lets show() read lastError() from it
  // after a false return.
  if (!bus_) {
    bus_ = busAddress_.isEmpty() ? QDBusConnection::sessionBus()
                                 : QDBusConnection::connectToBus(busAddress_, connectionName_);
  }
  if (!bus_->isConnected()) return false;
  if (!subscribed_) {
    // The service tells of clicks and closings by signals; they are heard
    // before the first notice goes out.
    subscribed_ = bus_->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                SLOT(actionInvoked(uint, QString))) &&
                  bus_->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                                this, SLOT(notificationClosed(uint, uint)));
  }
  return true;
}

void DesktopNotifier::show(const DesktopNotice& notice) {
  qCInfo(uiTrace).noquote() << "notice:" << oneLine(notice);
  if (!connectBus()) {
    const QString why = bus_->lastError().isValid() ? bus_->lastError().message()
                                                    : QStringLiteral("no session bus");
    showInTray(notice, why);
    return;
  }
  if (capabilities_) {
    send(notice);
    return;
  }
  // Queued before asking, because askCapabilities() returns at once while a call is under way;
  // three notices in that time share one answer and go out in order.
  waiting_.push_back(notice);
  askCapabilities();
}

void DesktopNotifier::askCapabilities() {
  if (asking_) return;
  asking_ = true;
  auto call = bus_->asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                             QStringLiteral("GetCapabilities")),
                              static_cast<int>(kCallTimeout.count()));
  // Owned by the notifier, so a reply arriving after its destruction cannot run the lambda with a
  // dead `this`.
  auto* watcher = new QDBusPendingCallWatcher(call, this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                   [this](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     asking_ = false;
                     QDBusPendingReply<QStringList> reply = *w;
                     auto waiting = std::move(waiting_);
                     waiting_.clear();
                     if (reply.isError()) {
                       // No service (or none that answers): the tray, and
                       // the service is asked again for the next notice.
                       for (const auto& n : waiting) showInTray(n, reply.error().message());
                       return;
                     }
                     capabilities_ = reply.value();
                     for (const auto& n : waiting) send(n);
                   });
}

void DesktopNotifier::send(const DesktopNotice& notice) {
  const QStringList& caps = *capabilities_;
  QVariantMap hints;
  // The hint must travel as a D-Bus byte, hence uchar; the enumerators' numeric values go onto the
  // bus unchanged, so renumbering NoticeUrgency changes what the service sees.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(notice.urgency)));
  hints.insert(QStringLiteral("desktop-entry"), kDesktopEntry);
  hints.insert(QStringLiteral("category"), QStringLiteral("network"));
  QStringList actions;
  if (caps.contains(QStringLiteral("actions"))) {
    actions << kDefaultAction << QStringLiteral("Show Companion Digest");
  }
  const QString body = caps.contains(QStringLiteral("body"))
                           ? noticeBody(notice, caps.contains(QStringLiteral("body-markup")))
                           : QString();
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // The 0 replaces no earlier notice and the -1 leaves the display time to the service; the
  // explicit uint and int fix the D-Bus argument types.
  call << kAppName << uint(0) << kAppIcon << qs(notice.summary) << body << actions << hints
       << int(-1);
  auto pending = bus_->asyncCall(call, static_cast<int>(kCallTimeout.count()));
  auto* watcher = new QDBusPendingCallWatcher(pending, this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                   [this, notice](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     QDBusPendingReply<uint> reply = *w;
                     if (reply.isError()) {
                       // The service went away since it answered: ask again next time.
                       capabilities_.reset();
                       showInTray(notice, reply.error().message());
                       return;
                     }
                     open_.insert(reply.value());
                     qCInfo(uiTrace).noquote()
                         << "notice sent:" << reply.value() << urgencyWord(notice.urgency);
                   });
}

void DesktopNotifier::showInTray(const DesktopNotice& notice, const QString& why) {
  QSystemTrayIcon* tray = tray_ ? tray_() : nullptr;
  if (!tray || !QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) {
    qCInfo(uiTrace).noquote() << "notice not shown: no notification service (" + why +
                                     ") and no tray";
    return;
  }
  // One connection per icon: connecting on each message would make a single click run activated_
  // once for every message shown so far.
  if (trayConnected_ != tray) {
    trayConnected_ = tray;
    QObject::connect(tray, &QSystemTrayIcon::messageClicked, this, [this] {
      qCInfo(uiTrace) << "notice clicked: tray";
      if (activated_) activated_();
    });
  }
  // Critical urgency outranks the warning flag: a notice with both gets the Critical icon.
  const auto icon = notice.urgency == NoticeUrgency::critical ? QSystemTrayIcon::Critical
                    : notice.warning                          ? QSystemTrayIcon::Warning
                                                              : QSystemTrayIcon::Information;
  tray->showMessage(qs(notice.summary), qs(notice.body), icon, 15000);
  qCInfo(uiTrace).noquote() << "notice shown in the tray (" + why + ")";
}

// The service may report actions on other programs' notices too, so an id not in open_ is ignored.
// The id stays in the set until notificationClosed() removes it.
void DesktopNotifier::actionInvoked(uint id, const QString& action) {
  if (open_.count(id) == 0 || action != kDefaultAction) return;
  qCInfo(uiTrace) << "notice clicked:" << id;
  if (activated_) activated_();
}

void DesktopNotifier::notificationClosed(uint id, uint reason) {
  (void)reason;
  // Every reason counts alike, and erasing an unknown id does nothing.
  open_.erase(id);
}

}  // namespace tessivar::app
