/*
 * Fills digest windows from a child run of the SQLite tool. showCompanionDigest() presents a
 * visible window if there is one, returns while read_ marks a run in progress, and otherwise has
 * loadCompanionDigest() build the snapshot that its callback turns into a window.
 */
#include "app/qt/digest_loader.h"

#include <QFileInfo>

#include "app/qt/companion_ui.h"
#include "app/qt/digest_window.h"

namespace tessivar::app {

DigestLoader::DigestLoader(const CompanionOptions& options, CompanionUi& ui, ProcessRunner& runner)
    : options_(options), ui_(ui), runner_(runner) {}

DigestLoader::~DigestLoader() {
  if (read_) read_->cancel();
  // The windows are created without a Qt parent, so this list owns them, closed ones included.
  for (auto* w : windows_) delete w;
}

void DigestLoader::loadCompanionDigest(std::function<void(CompanionDigestSnapshot)> done) {
  const auto database = options_.folders.eventDatabase();
  if (!QFileInfo::exists(QString::fromStdString(database.string()))) {
    QMetaObject::invokeMethod(
        this, [done = std::move(done)] { done(digestSnapshot(false, std::nullopt)); },
        Qt::QueuedConnection);
    return;
  }
  ChildCommand command;
  command.program = options_.sqliteProgram;
  command.arguments = {QStringLiteral("-json"), QString::fromStdString(database.string()),
                       QString::fromStdString(digestQuery())};
  command.output = ChildCommand::Output::capture;
  command.timeLimit = options_.sqliteTimeout;
  read_ = runner_.run(this, std::move(command), [done = std::move(done)](const ChildOutcome& o) {
    std::optional<std::string> output;
    // An unsuccessful run leaves this empty, so digestSnapshot() can tell a failed read from a
    // missing database, for which its first argument is false.
    if (o.success()) output = o.output.toStdString();
    done(digestSnapshot(true, output));
  });
}

void DigestLoader::showCompanionDigest() {
  for (CompanionDigestWindow* w : windows_) {
    if (w->isVisible()) {
      ui_.present(w);
      return;
    }
  }
  if (read_) return;
  QPointer<DigestLoader> self(this);
  loadCompanionDigest([self](CompanionDigestSnapshot snapshot) {
    if (!self) return;
    self->read_ = nullptr;
    auto* window = new CompanionDigestWindow(snapshot);
    self->windows_.push_back(window);
    self->ui_.present(window);
  });
}

}  // namespace tessivar::app
