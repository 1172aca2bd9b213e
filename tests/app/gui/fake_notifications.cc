/*
 * Runs a dbus-daemon on a socket in a temporary folder and answers desktop notification calls on
 * that bus. Setting up the bus leaves its address empty on failure, so running() is to be checked
 * before the address goes to a service or a client. The service receives what is called on kPath
 * in handleMessage, which tells calls apart by member name and keeps each Notify that has the
 * right number of arguments. The id sent back in the reply is what a test later passes to invoke
 * to signal the client.
 */
#include "tests/app/gui/fake_notifications.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QFile>

#include <atomic>

namespace tessivar::app::test {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// QtDBus keeps connections by name and hands out the existing one when a name comes again. Without
// a fresh name, a second service in the process would get the first one's connection, whatever
// address it asked for.
QString uniqueConnectionName() {
  static std::atomic<int> n{0};
  return QStringLiteral("fake-notifications-%1").arg(++n);
}

}  // namespace

int ReceivedNotice::urgency() const {
  auto it = hints.find(QStringLiteral("urgency"));
  // An exact type test with no conversion: an int 1 gives -1, so a test of the urgency also proves
  // that the hint crossed the bus as a byte.
  if (it == hints.end() || it->metaType() != QMetaType::fromType<uchar>()) return -1;
  return it->value<uchar>();
}

PrivateSessionBus::PrivateSessionBus() {
  if (!dir_.isValid()) return;
  const QString socket = dir_.filePath(QStringLiteral("bus"));
  const QString config = dir_.filePath(QStringLiteral("bus.conf"));
  QFile f(config);
  if (!f.open(QIODevice::WriteOnly)) return;
  // No <servicedir>: nothing is started on demand, so a service is there only
  // when a test registers one.
  f.write(QStringLiteral("<busconfig><type>session</type><listen>unix:path=%1</listen>"
                         "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                         "<allow own=\"*\"/><allow send_destination=\"*\"/>"
                         "<allow receive_sender=\"*\"/></policy></busconfig>")
              .arg(socket)
              .toUtf8());
  // Closed before the daemon starts, so that the buffered text is in the file when the daemon
  // reads it.
  f.close();
  daemon_.setProgram(QStringLiteral("dbus-daemon"));
  // --nofork keeps the daemon this QProcess's own child, which the destructor can then stop;
  // --print-address=1 writes the address to the standard output read below.
  daemon_.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
  daemon_.start();
  if (!daemon_.waitForStarted(5000)) return;
  // Ready once it printed the address it listens on.
  while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
  }
  const QString line = QString::fromUtf8(daemon_.readLine()).trimmed();
  if (line.startsWith(QStringLiteral("unix:"))) address_ = line;
}

PrivateSessionBus::~PrivateSessionBus() {
  if (daemon_.state() != QProcess::NotRunning) {
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) {
      daemon_.kill();
      daemon_.waitForFinished(5000);
    }
  }
}

FakeNotificationService::FakeNotificationService(const QString& address, QStringList capabilities)
    : name_(uniqueConnectionName()),
      bus_(QDBusConnection::connectToBus(address, name_)),
      capabilities_(std::move(capabilities)) {
  // The object goes up before the name is taken, so a client that sees the name appear finds
  // something to call.
  registered_ = bus_.isConnected() && bus_.registerVirtualObject(kPath, this) &&
                bus_.registerService(kService);
}

FakeNotificationService::~FakeNotificationService() {
  if (bus_.isConnected()) {
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
  }
  // QtDBus itself holds the connection under its name, so destroying bus_ alone would leave it
  // open.
  QDBusConnection::disconnectFromBus(name_);
}

QString FakeNotificationService::introspect(const QString&) const {
  return QStringLiteral("<interface name=\"org.freedesktop.Notifications\"/>");
}

bool FakeNotificationService::handleMessage(const QDBusMessage& message,
                                            const QDBusConnection& connection) {
  if (message.interface() != kInterface) return false;
  const QString member = message.member();
  if (member == QStringLiteral("GetCapabilities")) {
    ++capabilityCalls_;
    // The QVariant makes the whole list one string-array argument, while the QVariantList in the
    // next reply is spread over four arguments.
    connection.send(message.createReply(QVariant(capabilities_)));
    return true;
  }
  if (member == QStringLiteral("GetServerInformation")) {
    connection.send(
        message.createReply(QVariantList{QStringLiteral("fake"), QStringLiteral("tessivar tests"),
                                         QStringLiteral("1"), QStringLiteral("1.2")}));
    return true;
  }
  if (member == QStringLiteral("Notify")) {
    const QVariantList a = message.arguments();
    // Checked before an id is drawn, so a refused call uses up no id and leaves no record.
    if (a.size() != 8) {
      connection.send(message.createErrorReply(QDBusError::InvalidArgs, "eight arguments"));
      return true;
    }
    ReceivedNotice n;
    n.id = nextId_++;
    n.appName = a[0].toString();
    n.replacesId = a[1].toUInt();
    n.appIcon = a[2].toString();
    n.summary = a[3].toString();
    n.body = a[4].toString();
    n.actions = a[5].toStringList();
    // The hints arrive as an a{sv} argument still to be read.
    qvariant_cast<QDBusArgument>(a[6]) >> n.hints;
    n.expireTimeout = a[7].toInt();
    // Recorded before the reply is sent: once a client knows its id, the notice is in notices().
    notices_.push_back(n);
    connection.send(message.createReply(QVariant::fromValue(n.id)));
    return true;
  }
  return false;
}

// The id is not looked up in notices_, so a test can also signal a click on a notice that this
// service never gave out.
void FakeNotificationService::invoke(uint id, const QString& action, bool closes) {
  auto invoked = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
  invoked << id << action;
  bus_.send(invoked);
  if (!closes) return;
  auto closed = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
  // The cast keeps the second argument unsigned; a plain 2 would go out as a signed integer and
  // change the signal's signature.
  closed << id << uint(2);
  bus_.send(closed);
}

}  // namespace tessivar::app::test
