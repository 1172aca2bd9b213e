// "Show Pairing QR...": make sure the daemon runs, ask it for a valid code
// (one POST to its challenge route, answered within a second or reported as a
// timeout), read the pairing-code file it writes, and show the code, its QR
// code and the pairing link in a pairing window — or say in an alert why not.
// The request and the one-second wait run on the event loop; nothing waits.
// A request made while one is under way joins it. A daemon that is starting
// refuses the connection until it listens: within the second, the request is
// tried again.
//
// An open pairing window is kept true: when the pairing-code file names
// another code or host than the window shows (a new daemon after a move or a
// restart, a new code), and when the window's code has expired, the daemon is
// asked again quietly and the window shows the new code, host and link — or,
// when the daemon has none it would accept (pairing closed), no code and why.
// Each challenge counts towards the daemon's pairing-attempt limit, so the
// window asks only when something changed.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/pairing.h"
#include "app/core/scheduling.h"
#include "app/qt/companion_options.h"

class QFileSystemWatcher;
class QNetworkAccessManager;

namespace tessivar::app {

class CompanionUi;
class PairingWindow;

class PairingFlow : public QObject {
 public:
  // Who asks: the person (the menu, a reopen), the launch-time showing (which
  // keeps quiet about closed pairing), or the open window refreshing itself.
  enum class Origin { person, launch, refresh };

  // `daemonAddress` gives the LAN address the running daemon was started
  // with (none: it listens on loopback).
  PairingFlow(const CompanionOptions& options, CompanionUi& ui, Clock& clock, Scheduler& scheduler,
              std::function<void()> startDaemon,
              std::function<std::optional<std::string>()> daemonAddress);
  ~PairingFlow() override;

  void showPairingQR(Origin origin = Origin::person);
  bool inProgress() const { return attempt_ != nullptr; }

  // The visible pairing window asks the daemon again and shows what it says.
  void refreshOpenWindow();

  // The pairing-code file's text members; none when it is missing, larger
  // than any real one, not a regular file, or not one JSON object.
  std::optional<PairingPayload> readPairingPayload() const;

  // Every pairing window made, oldest first; closed ones stay.
  const std::vector<PairingWindow*>& windows() const { return windows_; }

  // How long a refresh waits for a daemon that is starting to listen.
  static constexpr std::chrono::milliseconds refreshWait{10000};
  // How often an open window looks at its code's expiry (on the wall clock,
  // which also counts a suspend).
  static constexpr std::chrono::milliseconds expiryCheck{2000};

 private:
  struct Attempt;
  struct Failure {
    QString text;
    int status = 0;
    std::optional<std::string> reason;
  };
  void post(const std::shared_ptr<Attempt>& attempt);
  void finish(const std::shared_ptr<Attempt>& attempt, const std::optional<Failure>& failure);
  void showWindow(Origin origin);
  PairingWindow* visibleWindow() const;
  void watchFile();
  void fileChanged();
  void noteExpiry(const PairingPayload& payload);
  void checkExpiry();

  const CompanionOptions& options_;
  CompanionUi& ui_;
  Clock& clock_;
  Scheduler& scheduler_;
  std::function<void()> startDaemon_;
  std::function<std::optional<std::string>()> daemonAddress_;
  QNetworkAccessManager* network_;
  QFileSystemWatcher* watcher_;
  std::shared_ptr<PendingTask> fileCheck_;
  std::shared_ptr<PendingTask> expiryTask_;
  std::shared_ptr<Attempt> attempt_;
  std::vector<PairingWindow*> windows_;
  // The expiry of the code the visible window shows, if it shows one.
  std::optional<WallClock::time_point> shownExpiry_;
  // The expiry of the code last found expired, for which a new one was asked.
  std::optional<WallClock::time_point> askedFor_;
  std::optional<WallClock::time_point> nextExpiryCheck_;
  // Tasks hold this weakly: once the flow is gone they do nothing.
  std::shared_ptr<PairingFlow*> alive_;
};

}  // namespace tessivar::app
