#include "app/qt/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

namespace tessivar::app {

namespace {
constexpr char kReopen[] = "reopen\n";
}

SingleInstance::SingleInstance(const QString& key) {
  const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
  name_ = QStringLiteral("pellux-orvat-companion-") + QString::fromLatin1(hash.toHex().left(16));
  lock_ = std::make_unique<QLockFile>(QDir::temp().filePath(name_ + QStringLiteral(".lock")));
  lock_->setStaleLockTime(0);  // only a dead owner makes a lock stale
}

SingleInstance::~SingleInstance() {
  server_.close();
}

// Each connection is read by one handler that only collects lines and
// defers the reopen to the event loop: the reopen may raise dialogs, and the
// socket may go (its peer hangs up) at any time after the handler returns.
// The server owns the socket until it has disconnected.
void SingleInstance::accept(QLocalSocket* socket) {
  socket->setParent(&server_);
  QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
    int reopens = 0;
    while (socket->canReadLine()) {
      if (socket->readLine(64) == kReopen) ++reopens;
    }
    // A peer that sends no line ending is not kept reading forever.
    if (socket->bytesAvailable() > 64) socket->abort();
    for (int i = 0; i < reopens; ++i) {
      QMetaObject::invokeMethod(
          &server_,
          [this] {
            if (onReopen_) onReopen_();
          },
          Qt::QueuedConnection);
    }
  });
}

bool SingleInstance::claim() {
  if (lock_->tryLock(0)) {
    QLocalServer::removeServer(name_);  // a socket left by an instance that died
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    server_.listen(name_);
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
      while (QLocalSocket* socket = server_.nextPendingConnection()) accept(socket);
    });
    return true;
  }
  // Another instance holds the lock; it may still be starting, so try to reach
  // it for a few seconds.
  QDeadlineTimer deadline(5000);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (socket.waitForConnected(500)) {
      socket.write(kReopen);
      socket.waitForBytesWritten(1000);
      socket.disconnectFromServer();
      return false;
    }
    QThread::msleep(50);
  }
  return false;
}

}  // namespace tessivar::app
