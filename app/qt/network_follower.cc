/*
 * Feeds one move detector from either the address watch or, if that cannot be opened, a repeating
 * timer, and acts on its verdict in moved(). start() settles the detector on the present address,
 * and each daemon start settles it again, so a move is measured from the address found at that
 * start. In moved() a running capture helper is checked first, and while there is one the ordinary
 * daemon is left alone.
 */
#include "app/qt/network_follower.h"

#include <QSocketNotifier>

#include "app/qt/companion_ui.h"
#include "app/qt/daemon_process.h"
#include "platform/address_watch.h"

namespace tessivar::app {

std::string helperStaysMessage() {
  return "Packet capture helper is on the old network address";
}

// A missing address is worded as loopback, so gaining a first address reads "moved from loopback
// to" that address.
std::string helperStaysText(const LANMoveDetector::Move& move) {
  const std::string from = move.from ? *move.from : std::string("loopback");
  const std::string to = move.to ? *move.to : std::string("loopback");
  return "This computer moved from " + from + " to " + to +
         ". The packet capture helper runs with administrator rights, so it cannot be restarted "
         "without asking: it still listens on " +
         from +
         ". Choose Stop Packet Capture Helper, then Start Packet Capture Helper... to move it.";
}

NetworkFollower::NetworkFollower(CompanionUi& ui, Scheduler& scheduler, DaemonProcess& daemon,
                                 Hooks hooks)
    : ui_(ui),
      scheduler_(scheduler),
      daemon_(daemon),
      hooks_(std::move(hooks)),
      detector_(
          scheduler, [this] { return hooks_.lanAddress(); },
          [this](const LANMoveDetector::Move& m) { moved(m); }),
      alive_(std::make_shared<NetworkFollower*>(this)) {}

NetworkFollower::~NetworkFollower() {
  if (periodic_) periodic_->cancel();
}

void NetworkFollower::start() {
  detector_.settle(hooks_.lanAddress());
  daemon_.onDaemonStarted([this] { detector_.settle(hooks_.lanAddress()); });
  auto watch = tessivar::platform::AddressWatch::open();
  if (watch) {
    watch_ = std::move(*watch);
    notifier_ = new QSocketNotifier(watch_->descriptor(), QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
      if (watch_->drain()) detector_.look();
    });
    return;
  }
  qCInfo(uiTrace).noquote() << "no address watch (" << QString::fromStdString(watch.error().message)
                            << "); looking every few seconds";
  lookAgainLater();
}

// Each run schedules the next, so the first look comes one period after start() and looking goes
// on until the destructor cancels it. The task holds only a weak pointer and returns early if this
// object is gone.
void NetworkFollower::lookAgainLater() {
  std::weak_ptr<NetworkFollower*> alive = alive_;
  periodic_ = scheduler_.schedule(LANMoveDetector::periodicLook, [alive] {
    auto self = alive.lock();
    if (!self) return;
    (*self)->detector_.look();
    (*self)->lookAgainLater();
  });
}

void NetworkFollower::moved(const LANMoveDetector::Move& move) {
  const std::string where = "the LAN address moved " + describeMove(move);
  qCInfo(uiTrace).noquote() << QString::fromStdString(where);
  if (hooks_.captureHelperRunning()) {
    daemon_.appendToLog(where + "; the packet capture helper keeps listening where it started");
    if (!helperNoticeShown_) {
      // Set before alert(), so another move handled during that call cannot raise a second one.
      // Later moves are still logged.
      helperNoticeShown_ = true;
      ui_.alert(QString::fromStdString(helperStaysMessage()),
                QString::fromStdString(helperStaysText(move)));
    }
    return;
  }
  // The next helper run is told again.
  helperNoticeShown_ = false;
  DaemonSupervisor& supervisor = daemon_.supervisor();
  // Only a running daemon is restarted; for a stopped one the move is just logged, and its next
  // start settles the detector.
  if (supervisor.daemonIsRunning()) {
    daemon_.appendToLog(where + "; restarting " + daemon_.binaryName() + " there");
    supervisor.moveDaemon();
    return;
  }
  daemon_.appendToLog(where + "; the companion is not running");
}

}  // namespace tessivar::app
