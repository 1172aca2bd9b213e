#include "app/qt/challenge_client.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSemaphore>

#include <memory>

#include "app/core/pairing.h"

namespace tessivar::app {

namespace {
struct Slot {
  QSemaphore done;
  std::optional<QString> error;
};
}  // namespace

ChallengeClient::ChallengeClient() : worker_(new QObject()) {
  thread_.setObjectName(QStringLiteral("pairing request"));
  worker_->moveToThread(&thread_);
  QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
}

ChallengeClient::~ChallengeClient() {
  thread_.quit();
  thread_.wait();
}

ChallengeClient::Outcome ChallengeClient::post(const QUrl& url, std::chrono::milliseconds wait) {
  auto slot = std::make_shared<Slot>();
  QObject* worker = worker_;
  QMetaObject::invokeMethod(
      worker,
      [worker, slot, url] {
        auto* manager = worker->findChild<QNetworkAccessManager*>();
        if (!manager) {
          manager = new QNetworkAccessManager(worker);
          manager->setProxy(QNetworkProxy::NoProxy);
        }
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setTransferTimeout(60000);
        QNetworkReply* reply = manager->post(request, QByteArrayLiteral("{}"));
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, slot] {
          const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
          if (status.isValid()) {
            const int code = status.toInt();
            if (code < 200 || code > 299) {
              slot->error = QString::fromStdString(httpStatusText(code));
            }
          } else if (reply->error() != QNetworkReply::NoError) {
            slot->error = reply->errorString();
          }
          slot->done.release();
          reply->deleteLater();
        });
      },
      Qt::QueuedConnection);
  if (!slot->done.tryAcquire(1, static_cast<int>(wait.count()))) return {true, std::nullopt};
  return {false, slot->error};
}

}  // namespace tessivar::app
