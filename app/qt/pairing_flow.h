// "Show Pairing QR...": make sure the daemon runs, ask it for a valid code
// (one POST to its challenge route, answered within a second or reported as a
// timeout), read the pairing-code file it writes, and show the code, its QR
// code and the pairing link in a pairing window — or say in an alert why not.
// The request and the one-second wait run on the event loop; nothing waits.
// A request made while one is under way joins it.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/pairing.h"
#include "app/core/scheduling.h"
#include "app/qt/companion_options.h"

class QNetworkAccessManager;

namespace tessivar::app {

class CompanionUi;
class PairingWindow;

class PairingFlow : public QObject {
 public:
  PairingFlow(const CompanionOptions& options, CompanionUi& ui, Scheduler& scheduler,
              std::function<void()> startDaemon);
  ~PairingFlow() override;

  void showPairingQR();
  bool inProgress() const { return attempt_ != nullptr; }

  // The pairing-code file's text members; none when it is missing, larger
  // than any real one, not a regular file, or not one JSON object.
  std::optional<PairingPayload> readPairingPayload() const;

  // Every pairing window made, oldest first; closed ones stay.
  const std::vector<PairingWindow*>& windows() const { return windows_; }

 private:
  struct Attempt;
  void finish(const std::optional<QString>& error);
  void showWindow();

  const CompanionOptions& options_;
  CompanionUi& ui_;
  Scheduler& scheduler_;
  std::function<void()> startDaemon_;
  QNetworkAccessManager* network_;
  std::shared_ptr<Attempt> attempt_;
  std::vector<PairingWindow*> windows_;
};

}  // namespace tessivar::app
