#include "app/qt/pairing_flow.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include "app/qt/companion_ui.h"
#include "app/qt/pairing_window.h"
#include "app/qt/qt_text.h"
#include "base/file_read.h"
#include "platform/host_name.h"
#include "protocol/pairing_link.h"
#include "protocol/routes.h"

namespace tessivar::app {

namespace {

// A pairing-code file is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxPairingFileBytes = 64 * 1024;
// A refused connection is tried again after this long.
constexpr std::chrono::milliseconds kRetryRefused{50};
// The daemon rewrites the file in place: its notices come in a burst.
constexpr std::chrono::milliseconds kFileSettle{100};
// A code is taken as expired this long after its expiry, so that the daemon,
// whose own clock decides, agrees; a refresh that still got the same code
// waits this long before it asks again.
constexpr std::chrono::seconds kExpiryMargin{1};
constexpr std::chrono::seconds kSameCodeAgain{30};

// What the window would show for `payload`: its link, or empty when the
// payload lacks the code or the fingerprint.
std::string linkOf(const PairingPayload& payload, std::string* code, std::string* host) {
  auto c = payload.find("pairingCode");
  auto f = payload.find("serverFingerprint");
  if (c == payload.end() || f == payload.end()) return {};
  const std::string h = pairingHost(payload, tessivar::platform::localHostLabel());
  if (code) *code = c->second;
  if (host) *host = h;
  return protocol::buildPairingLink(h, kDaemonPort, c->second, f->second);
}

}  // namespace

struct PairingFlow::Attempt {
  Origin origin = Origin::person;
  std::shared_ptr<PendingTask> timeout;
  std::shared_ptr<PendingTask> retry;
  std::chrono::steady_clock::time_point deadline;
  // The last refusal, reported when the wait ends while trying again.
  std::optional<QString> refused;
};

PairingFlow::PairingFlow(const CompanionOptions& options, CompanionUi& ui, Clock& clock,
                         Scheduler& scheduler, std::function<void()> startDaemon,
                         std::function<std::optional<std::string>()> daemonAddress)
    : options_(options),
      ui_(ui),
      clock_(clock),
      scheduler_(scheduler),
      startDaemon_(std::move(startDaemon)),
      daemonAddress_(std::move(daemonAddress)),
      network_(new QNetworkAccessManager(this)),
      watcher_(new QFileSystemWatcher(this)),
      alive_(std::make_shared<PairingFlow*>(this)) {
  network_->setProxy(QNetworkProxy::NoProxy);
  QObject::connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { fileChanged(); });
  QObject::connect(watcher_, &QFileSystemWatcher::directoryChanged, this,
                   [this] { fileChanged(); });
}

PairingFlow::~PairingFlow() {
  for (auto* t : {&fileCheck_, &expiryTask_}) {
    if (*t) (*t)->cancel();
  }
  if (attempt_) {
    if (attempt_->timeout) attempt_->timeout->cancel();
    if (attempt_->retry) attempt_->retry->cancel();
  }
  for (auto* w : windows_) delete w;
}

std::optional<PairingPayload> PairingFlow::readPairingPayload() const {
  auto bytes = readSmallFile(options_.folders.pairingCodeFile().string(), kMaxPairingFileBytes);
  if (!bytes) return std::nullopt;
  return parsePairingPayload(*bytes);
}

PairingWindow* PairingFlow::visibleWindow() const {
  for (PairingWindow* w : windows_) {
    if (w->isVisible()) return w;
  }
  return nullptr;
}

void PairingFlow::showPairingQR(Origin origin) {
  // A refresh never starts a daemon the person stopped.
  if (origin != Origin::refresh) startDaemon_();
  const std::chrono::milliseconds wait =
      origin == Origin::refresh ? refreshWait : options_.challengeWait;
  if (attempt_) {
    // A person joining a quiet refresh hears its outcome, within their second.
    if (origin != Origin::refresh && attempt_->origin == Origin::refresh) {
      attempt_->origin = origin;
      const auto deadline = std::chrono::steady_clock::now() + wait;
      if (deadline < attempt_->deadline) {
        attempt_->deadline = deadline;
        if (attempt_->timeout) attempt_->timeout->cancel();
        std::weak_ptr<Attempt> weak = attempt_;
        attempt_->timeout = scheduler_.schedule(wait, [this, weak] {
          auto a = weak.lock();
          if (!a || a != attempt_) return;
          finish(a, Failure{a->refused.value_or(qs(challengeTimeoutText(kDaemonPort)))});
        });
      }
    }
    return;
  }
  auto attempt = std::make_shared<Attempt>();
  attempt->origin = origin;
  attempt->deadline = std::chrono::steady_clock::now() + wait;
  attempt_ = attempt;
  std::weak_ptr<Attempt> weak = attempt;
  attempt->timeout = scheduler_.schedule(wait, [this, weak] {
    auto a = weak.lock();
    if (!a || a != attempt_) return;
    finish(a, Failure{a->refused.value_or(qs(challengeTimeoutText(kDaemonPort)))});
  });
  post(attempt);
}

void PairingFlow::post(const std::shared_ptr<Attempt>& attempt) {
  // The daemon started with "-addr lan" listens on the LAN address it had at
  // its start, and on loopback only when there was none.
  const std::string address = challengeAddress(readPairingPayload(), daemonAddress_());
  const QUrl url(QStringLiteral("http://%1:%2%3")
                     .arg(qs(address), qs(std::string(kDaemonPort)),
                          qs(std::string(protocol::kPairingChallengePath))),
                 QUrl::StrictMode);
  if (!url.isValid()) {
    finish(attempt, Failure{qs(invalidURLText())});
    return;
  }
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setTransferTimeout(60000);
  QNetworkReply* reply = network_->post(request, QByteArrayLiteral("{}"));
  std::weak_ptr<Attempt> weak = attempt;
  QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, weak] {
    reply->deleteLater();
    // An answer after the wait has ended is read by nobody.
    auto a = weak.lock();
    if (!a || a != attempt_) return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
      const int code = status.toInt();
      if (code >= 200 && code <= 299) {
        finish(a, std::nullopt);
        return;
      }
      const auto reason = replyReason(reply->readAll().toStdString());
      finish(a, Failure{qs(httpStatusText(code, reason)), code, reason});
      return;
    }
    if (reply->error() == QNetworkReply::NoError) {
      finish(a, std::nullopt);
      return;
    }
    // Nothing listens yet (a daemon that is starting): again, while the wait lasts.
    if (reply->error() == QNetworkReply::ConnectionRefusedError &&
        std::chrono::steady_clock::now() + kRetryRefused < a->deadline) {
      a->refused = reply->errorString();
      a->retry = scheduler_.schedule(kRetryRefused, [this, weak] {
        auto again = weak.lock();
        if (again && again == attempt_) post(again);
      });
      return;
    }
    finish(a, Failure{reply->errorString()});
  });
}

void PairingFlow::finish(const std::shared_ptr<Attempt>& attempt,
                         const std::optional<Failure>& failure) {
  if (attempt->timeout) attempt->timeout->cancel();
  if (attempt->retry) attempt->retry->cancel();
  if (attempt_ == attempt) attempt_.reset();
  const QString message = qs(pairingNotReadyMessage());
  if (!failure) {
    showWindow(attempt->origin);
    return;
  }
  switch (attempt->origin) {
    case Origin::person:
      ui_.alert(message, failure->text);
      return;
    case Origin::launch:
      // At every login once a phone is paired: nothing to tell.
      if (isPairingClosedReply(failure->status, failure->reason)) {
        qCInfo(uiTrace).noquote() << "launch-time pairing window left out:" << message << "/"
                                  << failure->text;
        return;
      }
      ui_.alert(message, failure->text);
      return;
    case Origin::refresh:
      if (PairingWindow* w = visibleWindow()) {
        w->showNotReady(failure->text);
        shownExpiry_.reset();
        nextExpiryCheck_.reset();
        qCInfo(uiTrace).noquote() << "pairing window offers no code:" << failure->text;
      }
      return;
  }
}

void PairingFlow::showWindow(Origin origin) {
  watchFile();
  const auto payload = readPairingPayload();
  std::string code, host;
  const std::string link = payload ? linkOf(*payload, &code, &host) : std::string();
  PairingWindow* visible = visibleWindow();
  if (link.empty()) {
    if (origin == Origin::refresh) {
      if (visible) visible->showNotReady(qs(daemonStartingText()));
      shownExpiry_.reset();
      nextExpiryCheck_.reset();
      return;
    }
    ui_.alert(qs(pairingNotReadyMessage()), qs(daemonStartingText()));
    return;
  }
  const std::string& fingerprint = payload->find("serverFingerprint")->second;
  if (visible) {
    // Still at most one window; it shows what is true now.
    if (visible->pairingURL() != qs(link)) {
      visible->setPairing(qs(code), qs(host), qs(link));
      qCInfo(uiTrace).noquote() << "pairing window shows host" << qs(host);
    }
    noteExpiry(*payload);
    if (origin != Origin::refresh) ui_.present(visible);
    return;
  }
  if (origin == Origin::refresh) return;
  auto* window = new PairingWindow(qs(code), qs(fingerprint), qs(host), qs(link));
  windows_.push_back(window);
  ui_.present(window);
  noteExpiry(*payload);
}

void PairingFlow::refreshOpenWindow() {
  if (!visibleWindow()) return;
  showPairingQR(Origin::refresh);
}

void PairingFlow::watchFile() {
  // The folder too: the file may not exist yet, or be made anew.
  const QString file = qpath(options_.folders.pairingCodeFile());
  const QString dir = QFileInfo(file).absolutePath();
  if (!watcher_->directories().contains(dir) && QFileInfo(dir).isDir()) watcher_->addPath(dir);
  if (!watcher_->files().contains(file) && QFileInfo(file).isFile()) watcher_->addPath(file);
}

void PairingFlow::fileChanged() {
  watchFile();
  if (fileCheck_) fileCheck_->cancel();
  std::weak_ptr<PairingFlow*> alive = alive_;
  fileCheck_ = scheduler_.schedule(kFileSettle, [alive] {
    auto self = alive.lock();
    if (!self) return;
    PairingFlow& f = **self;
    f.fileCheck_.reset();
    PairingWindow* w = f.visibleWindow();
    if (!w) return;
    const auto payload = f.readPairingPayload();
    // Half written: the rest of the write brings another notice.
    if (!payload) return;
    const std::string link = linkOf(*payload, nullptr, nullptr);
    if (link.empty() || qs(link) == w->pairingURL()) return;
    // Another code or host than the window shows: the daemon is asked
    // whether it is one it accepts (pairing may be closed).
    f.refreshOpenWindow();
  });
}

void PairingFlow::noteExpiry(const PairingPayload& payload) {
  shownExpiry_ = payloadExpiry(payload);
  nextExpiryCheck_.reset();
  if (shownExpiry_) {
    nextExpiryCheck_ = *shownExpiry_ + kExpiryMargin;
    // The daemon gave the code that was found expired once more (its clock
    // says otherwise): asked again later, not at once.
    if (shownExpiry_ == askedFor_) nextExpiryCheck_ = clock_.now() + kSameCodeAgain;
  }
  checkExpiry();
}

void PairingFlow::checkExpiry() {
  if (expiryTask_) expiryTask_->cancel();
  expiryTask_.reset();
  if (!shownExpiry_ || !nextExpiryCheck_ || !visibleWindow()) return;
  if (clock_.now() >= *nextExpiryCheck_) {
    askedFor_ = shownExpiry_;
    nextExpiryCheck_.reset();
    qCInfo(uiTrace).noquote() << "pairing window's code expired; asking for a new one";
    refreshOpenWindow();
    return;
  }
  std::weak_ptr<PairingFlow*> alive = alive_;
  expiryTask_ = scheduler_.schedule(expiryCheck, [alive] {
    if (auto self = alive.lock()) (*self)->checkExpiry();
  });
}

}  // namespace tessivar::app
