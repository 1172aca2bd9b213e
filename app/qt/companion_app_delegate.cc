#include "app/qt/companion_app_delegate.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/qt/capture_helper_control.h"
#include "app/qt/companion_ui.h"
#include "app/qt/daemon_process.h"
#include "app/qt/digest_loader.h"
#include "app/qt/housekeeping.h"
#include "app/qt/network_follower.h"
#include "app/qt/network_notices.h"
#include "app/qt/pairing_flow.h"
#include "app/qt/status_menu.h"
#include "platform/lan_address.h"

namespace tessivar::app {

CompanionAppDelegate::CompanionAppDelegate(CompanionOptions options, CompanionUi& ui, Clock& clock,
                                           Scheduler& scheduler)
    : options_(std::move(options)),
      ui_(ui),
      clock_(clock),
      scheduler_(scheduler),
      runner_(scheduler) {
  daemon_ = std::make_unique<DaemonProcess>(
      options_, ui_, runner_, clock_, scheduler_,
      DaemonProcess::Hooks{
          [this] { return capture_->captureHelperPID().has_value(); },
          [this] { capture_->stopCaptureHelper(); },
          [this] { rebuildMenu(); },
      });
  capture_ = std::make_unique<CaptureHelperControl>(options_, ui_, runner_, clock_, scheduler_,
                                                    *daemon_, [this] { rebuildMenu(); });
  network_ = std::make_unique<NetworkFollower>(
      ui_, scheduler_, *daemon_,
      NetworkFollower::Hooks{
          [this] { return capture_->captureHelperPID().has_value(); },
          [this] {
            return options_.lanAddress ? options_.lanAddress() : tessivar::platform::localIPv4();
          },
      });
  pairing_ = std::make_unique<PairingFlow>(
      options_, ui_, clock_, scheduler_, [this] { startDaemon(); },
      [this] { return network_->daemonAddress(); });
  digest_ = std::make_unique<DigestLoader>(options_, ui_, runner_);
  housekeeping_ = std::make_unique<Housekeeping>(options_, ui_, runner_, *daemon_, *capture_,
                                                 [this] { rebuildMenu(); });
  // Notices go to the tray when there is one and no notification service; a
  // click on one opens the digest as the menu item does.
  notices_ = std::make_unique<NetworkNotices>(
      options_, runner_,
      [this]() -> QSystemTrayIcon* { return menuWindow_ ? nullptr : statusItem_.get(); },
      [this] { showCompanionDigest(); });
}

CompanionAppDelegate::~CompanionAppDelegate() {
  if (initialPairingTask_) initialPairingTask_->cancel();
  menuObserver_ = nullptr;
  notices_.reset();
  housekeeping_.reset();
  digest_.reset();
  pairing_.reset();
  network_.reset();
  capture_.reset();
  daemon_.reset();
}

void CompanionAppDelegate::applicationDidFinishLaunching() {
  statusItem_ = std::make_unique<QSystemTrayIcon>();
  statusItem_->setIcon(companionIcon());
  statusItem_->setToolTip(QStringLiteral("Pellux Orvat Companion"));
  // A left click opens the same menu as a right click (which Qt opens itself).
  QObject::connect(
      statusItem_.get(), &QSystemTrayIcon::activated, this,
      [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
          popUpMenu();
        }
      });
  // No tray on this desktop: the same menu in a small window.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) menuWindow_ = std::make_unique<MenuWindow>();
  rebuildMenu();
  // The icon is shown in any case: a tray host that starts after the app (a
  // panel at login) still docks it.
  statusItem_->show();
  if (menuWindow_) ui_.present(menuWindow_.get());
  // A daemon that an earlier run left serving this app's folder goes first;
  // the launch below waits for it.
  daemon_->stopLeftoverDaemons([] {});
  network_->start();
  startDaemon();
  notices_->start();
  if (options_.initialPairingDelay) {
    QPointer<CompanionAppDelegate> self(this);
    initialPairingTask_ = scheduler_.schedule(*options_.initialPairingDelay, [self] {
      if (self && !self->didShowInitialPairing_) {
        self->didShowInitialPairing_ = true;
        self->pairing_->showPairingQR(PairingFlow::Origin::launch);
      }
    });
  }
}

bool CompanionAppDelegate::applicationShouldHandleReopen() {
  // Without a tray the window is the only way to the menu: a reopen brings
  // it back when it was closed.
  if (menuWindow_) ui_.present(menuWindow_.get());
  showPairingQR();
  return true;
}

void CompanionAppDelegate::perform(MenuAction action) {
  switch (action) {
    case MenuAction::none:
      return;
    case MenuAction::showPairingQR:
      return showPairingQR();
    case MenuAction::showCompanionDigest:
      return showCompanionDigest();
    case MenuAction::startCaptureHelper:
      return startCaptureHelper();
    case MenuAction::stopCaptureHelper:
      return stopCaptureHelper();
    case MenuAction::toggleOpenAtLogin:
      return toggleOpenAtLogin();
    case MenuAction::restartDaemon:
      return restartDaemon();
    case MenuAction::stopDaemon:
      return stopDaemon();
    case MenuAction::openLogs:
      return openLogs();
    case MenuAction::removeCompanionData:
      return removeCompanionData();
    case MenuAction::quit:
      return quit();
  }
}

// ---- Menu -------------------------------------------------------------------

void CompanionAppDelegate::rebuildMenu() {
  MenuFacts facts;
  facts.captureHelperRunning = capture_ && capture_->captureHelperPID().has_value();
  facts.daemonRunning = daemon_ && daemon_->supervisor().daemonIsRunning();
  facts.openAtLogin = housekeeping_ && housekeeping_->openAtLogin();
  const auto items = buildMenuModel(facts);
  QPointer<CompanionAppDelegate> self(this);
  const MenuHandler handler = [self](MenuAction a) {
    if (self) self->perform(a);
  };

  auto menu = std::make_unique<QMenu>();
  fillMenu(menu.get(), items, handler);
  QObject::connect(menu.get(), &QMenu::aboutToShow, menu.get(), [m = menu.get()] { traceMenu(m); });
  if (statusItem_) statusItem_->setContextMenu(menu.get());
  // The old menu may be the one whose item is being handled: it goes later.
  if (menu_) {
    menu_->hide();
    menu_.release()->deleteLater();
  }
  menu_ = std::move(menu);

  if (menuWindow_) menuWindow_->setItems(items, handler);
  if (menuObserver_) menuObserver_();
}

void CompanionAppDelegate::popUpMenu() {
  if (!menu_ || menu_->isVisible()) return;
  const QRect icon = statusItem_ ? statusItem_->geometry() : QRect();
  menu_->popup(icon.isValid() ? icon.bottomLeft() : QCursor::pos());
}

std::vector<CompanionAppDelegate::MenuEntry> CompanionAppDelegate::installedMenu() const {
  std::vector<MenuEntry> out;
  if (!menu_) return out;
  for (QAction* a : menu_->actions()) {
    MenuEntry e;
    e.separator = a->isSeparator();
    e.text = a->text();
    e.enabled = a->isEnabled();
    e.checkable = a->isCheckable();
    e.checked = a->isChecked();
    e.shortcut = a->shortcut().toString();
    out.push_back(e);
  }
  return out;
}

QWidget* CompanionAppDelegate::menuWindow() const {
  return menuWindow_.get();
}

const std::vector<PairingWindow*>& CompanionAppDelegate::pairingWindows() const {
  return pairing_->windows();
}

const std::vector<CompanionDigestWindow*>& CompanionAppDelegate::digestWindows() const {
  return digest_->windows();
}

DaemonSupervisor& CompanionAppDelegate::supervisor() {
  return daemon_->supervisor();
}
qint64 CompanionAppDelegate::daemonPid() const {
  return daemon_->daemonPid();
}
std::optional<int> CompanionAppDelegate::captureHelperPID() {
  return capture_->captureHelperPID();
}

// ---- Actions ----------------------------------------------------------------

void CompanionAppDelegate::startDaemon() {
  daemon_->supervisor().startDaemon();
}
void CompanionAppDelegate::stopDaemonProcess(bool restart) {
  daemon_->supervisor().stopDaemonProcess(restart);
}
void CompanionAppDelegate::restartDaemon() {
  daemon_->supervisor().restartDaemon();
}
void CompanionAppDelegate::stopDaemon() {
  daemon_->supervisor().stopDaemon();
}
void CompanionAppDelegate::showPairingQR() {
  pairing_->showPairingQR();
}
void CompanionAppDelegate::showCompanionDigest() {
  digest_->showCompanionDigest();
}
void CompanionAppDelegate::startCaptureHelper() {
  capture_->startCaptureHelper();
}
void CompanionAppDelegate::stopCaptureHelper() {
  capture_->stopCaptureHelper();
}
void CompanionAppDelegate::toggleOpenAtLogin() {
  housekeeping_->toggleOpenAtLogin();
}
void CompanionAppDelegate::openLogs() {
  housekeeping_->openLogs();
}
void CompanionAppDelegate::removeCompanionData() {
  housekeeping_->removeCompanionData();
}

void CompanionAppDelegate::quit() {
  stopAndTerminate();
}

void CompanionAppDelegate::stopAndTerminate() {
  if (terminating_) return;
  terminating_ = true;
  stopDaemonProcess(false);
  QPointer<CompanionAppDelegate> self(this);
  daemon_->whenAllExited(options_.daemonExitWait, [self](bool) {
    if (self) self->ui_.terminateApplication();
  });
}

}  // namespace tessivar::app
