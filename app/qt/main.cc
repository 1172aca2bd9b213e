// pellux-orvat-companion: the tray app that keeps the Tessivar daemon running
// and pairs a phone with it. A second launch hands over to the running app,
// which shows the pairing window.
#include <QApplication>
#include <QTimer>

#include "app/platform/termination.h"
#include "app/qt/companion_app_delegate.h"
#include "app/qt/companion_options.h"
#include "app/qt/companion_ui.h"
#include "app/qt/main_thread_time.h"
#include "app/qt/single_instance.h"
#include "app/qt/status_menu.h"

int main(int argc, char** argv) {
  using namespace tessivar::app;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pellux Orvat Companion"));
  QApplication::setDesktopFileName(QStringLiteral("pellux-orvat-companion"));
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(companionIcon());

  CompanionOptions options = defaultCompanionOptions();
  SingleInstance instance(QString::fromStdString(options.folders.appSupport.string()));
  if (!instance.claim()) return 0;

  DesktopUi ui;
  SystemClock clock;
  QObject timers;
  TimerScheduler scheduler(&timers);
  CompanionAppDelegate delegate(std::move(options), ui, clock, scheduler);
  instance.onReopen([&delegate] { delegate.applicationShouldHandleReopen(); });
  // Logout or a termination request: the daemon is stopped cleanly, then the loop ends.
  platform::onTerminationSignal(&app, [&delegate] { delegate.stopAndTerminate(); });
  QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
  return QApplication::exec();
}
