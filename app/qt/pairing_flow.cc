#include "app/qt/pairing_flow.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "app/qt/companion_ui.h"
#include "app/qt/pairing_window.h"
#include "app/qt/qt_text.h"
#include "base/file_read.h"
#include "platform/host_name.h"
#include "platform/lan_address.h"
#include "protocol/pairing_link.h"
#include "protocol/routes.h"

namespace tessivar::app {

namespace {

// A pairing-code file is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxPairingFileBytes = 64 * 1024;

}  // namespace

struct PairingFlow::Attempt {
  std::shared_ptr<PendingTask> timeout;
};

PairingFlow::PairingFlow(const CompanionOptions& options, CompanionUi& ui, Scheduler& scheduler,
                         std::function<void()> startDaemon)
    : options_(options),
      ui_(ui),
      scheduler_(scheduler),
      startDaemon_(std::move(startDaemon)),
      network_(new QNetworkAccessManager(this)) {
  network_->setProxy(QNetworkProxy::NoProxy);
}

PairingFlow::~PairingFlow() {
  if (attempt_ && attempt_->timeout) attempt_->timeout->cancel();
  for (auto* w : windows_) delete w;
}

std::optional<PairingPayload> PairingFlow::readPairingPayload() const {
  auto bytes = readSmallFile(options_.folders.pairingCodeFile().string(), kMaxPairingFileBytes);
  if (!bytes) return std::nullopt;
  return parsePairingPayload(*bytes);
}

void PairingFlow::showPairingQR() {
  startDaemon_();
  if (attempt_) return;

  // The daemon started with "-addr lan" listens on the LAN address it also
  // writes into the file, and on loopback only when there is none.
  const std::string address =
      challengeAddress(readPairingPayload(), tessivar::platform::localIPv4());
  const QUrl url(QStringLiteral("http://%1:%2%3")
                     .arg(qs(address), qs(std::string(kDaemonPort)),
                          qs(std::string(protocol::kPairingChallengePath))),
                 QUrl::StrictMode);
  if (!url.isValid()) {
    ui_.alert(qs(pairingNotReadyMessage()), qs(invalidURLText()));
    return;
  }

  auto attempt = std::make_shared<Attempt>();
  attempt_ = attempt;
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setTransferTimeout(60000);
  QNetworkReply* reply = network_->post(request, QByteArrayLiteral("{}"));
  std::weak_ptr<Attempt> weak = attempt;
  QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, weak] {
    reply->deleteLater();
    // An answer after the wait has ended is read by nobody.
    if (weak.lock() != attempt_ || !attempt_) return;
    std::optional<QString> error;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
      const int code = status.toInt();
      if (code < 200 || code > 299) error = qs(httpStatusText(code));
    } else if (reply->error() != QNetworkReply::NoError) {
      error = reply->errorString();
    }
    finish(error);
  });
  attempt->timeout = scheduler_.schedule(options_.challengeWait, [this, weak] {
    if (weak.lock() != attempt_ || !attempt_) return;
    finish(qs(challengeTimeoutText(kDaemonPort)));
  });
}

void PairingFlow::finish(const std::optional<QString>& error) {
  if (attempt_->timeout) attempt_->timeout->cancel();
  attempt_.reset();
  if (error) {
    ui_.alert(qs(pairingNotReadyMessage()), *error);
    return;
  }
  showWindow();
}

void PairingFlow::showWindow() {
  const auto payload = readPairingPayload();
  if (!payload || !payload->count("pairingCode") || !payload->count("serverFingerprint")) {
    ui_.alert(qs(pairingNotReadyMessage()), qs(daemonStartingText()));
    return;
  }
  const std::string& code = payload->find("pairingCode")->second;
  const std::string& fingerprint = payload->find("serverFingerprint")->second;
  const std::string host = pairingHost(*payload, tessivar::platform::localHostLabel());
  const std::string link = protocol::buildPairingLink(host, kDaemonPort, code, fingerprint);
  for (PairingWindow* w : windows_) {
    if (w->isVisible()) {
      ui_.present(w);
      return;
    }
  }
  auto* window = new PairingWindow(qs(code), qs(fingerprint), qs(host), qs(link));
  windows_.push_back(window);
  ui_.present(window);
}

}  // namespace tessivar::app
