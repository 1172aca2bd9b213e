// The app follows the computer's LAN address: the platform's address watch
// (or, where there is none, a look every few seconds) feeds the move
// detector, and a move that has held for its second restarts the ordinary
// daemon so that it binds, advertises and writes the pairing-code file for the
// new address. That restart is not an exit that counts towards giving up. The
// daemon log says from which address to which. A capture helper, which runs as
// root, cannot be moved without asking: the person is told once per helper run.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/lan_move.h"
#include "app/core/scheduling.h"

class QSocketNotifier;

namespace tessivar::platform {
class AddressWatch;
}

namespace tessivar::app {

class CompanionUi;
class DaemonProcess;

class NetworkFollower : public QObject {
 public:
  struct Hooks {
    std::function<bool()> captureHelperRunning;
    // The LAN address as it is now.
    std::function<std::optional<std::string>()> lanAddress;
  };
  NetworkFollower(CompanionUi& ui, Scheduler& scheduler, DaemonProcess& daemon, Hooks hooks);
  ~NetworkFollower() override;

  // Starts watching; each daemon started from now on is taken as running
  // on the address it had at its start.
  void start();

  // The LAN address the running daemon was started with (none: loopback).
  const LANMoveDetector::Address& daemonAddress() const { return detector_.settled(); }
  LANMoveDetector& detector() { return detector_; }
  // Whether the platform's watch is in use (else the periodic look).
  bool watching() const { return watch_ != nullptr; }

 private:
  void moved(const LANMoveDetector::Move& move);
  void lookAgainLater();

  CompanionUi& ui_;
  Scheduler& scheduler_;
  DaemonProcess& daemon_;
  Hooks hooks_;
  LANMoveDetector detector_;
  std::unique_ptr<tessivar::platform::AddressWatch> watch_;
  QSocketNotifier* notifier_ = nullptr;
  std::shared_ptr<PendingTask> periodic_;
  bool helperNoticeShown_ = false;
  std::shared_ptr<NetworkFollower*> alive_;
};

// What the person is told, once, when the computer moves while the capture
// helper runs.
std::string helperStaysMessage();
std::string helperStaysText(const LANMoveDetector::Move& move);

}  // namespace tessivar::app
