// "Show Companion Digest...": a visible digest window is brought forward as
// it is; otherwise the eight newest noteworthy events are read from the
// daemon's database with the command-line SQLite tool, in the background,
// and shown in a new digest window when the tool has answered (or has been
// given up on after its time limit). A second request while a read is under
// way joins it.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/digest.h"
#include "app/qt/companion_options.h"
#include "app/qt/process_runner.h"

namespace tessivar::app {

class CompanionDigestWindow;
class CompanionUi;

class DigestLoader : public QObject {
 public:
  DigestLoader(const CompanionOptions& options, CompanionUi& ui, ProcessRunner& runner);
  ~DigestLoader() override;

  void showCompanionDigest();
  // Reads the digest and hands the snapshot to `done` (never from inside this call).
  void loadCompanionDigest(std::function<void(CompanionDigestSnapshot)> done);
  bool loading() const { return static_cast<bool>(read_); }

  // Every digest window made, oldest first; closed ones stay.
  const std::vector<CompanionDigestWindow*>& windows() const { return windows_; }

 private:
  const CompanionOptions& options_;
  CompanionUi& ui_;
  ProcessRunner& runner_;
  QPointer<ChildRun> read_;
  std::vector<CompanionDigestWindow*> windows_;
};

}  // namespace tessivar::app
