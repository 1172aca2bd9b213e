// What the GUI tests share: a UI that records alerts and answers
// confirmations, a temporary home with the app's folders, waits that pump the
// event loop until a condition holds, the daemon's port, screenshots and QR
// decoding.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/qt/companion_app_delegate.h"
#include "app/qt/companion_options.h"
#include "app/qt/companion_ui.h"

namespace tessivar::app::test {

// Records what the app shows. Like the real dialogs it answers later, from
// the event loop: an alert is dismissed and a confirmation answered on the
// next turn of the loop, never inside the call that raised it.
class RecordingUi : public CompanionUi {
 public:
  struct Alert {
    QString message;
    QString informative;
  };
  std::vector<Alert> alerts;
  std::vector<QString> confirmations;
  std::deque<int> answers;  // what choose() answers, in order; -1 when none is left
  std::vector<QWidget*> presented;
  int terminations = 0;
  // Answers and dismissals raised but not yet delivered.
  int undelivered = 0;

  void alert(const QString& message, const QString& informative,
             std::function<void()> dismissed = {}) override;
  void choose(const QString& message, const QString& informative, const QStringList& buttons,
              std::function<void(int)> answered) override;
  void present(QWidget* window) override {
    presented.push_back(window);
    window->show();
    window->raise();
    window->activateWindow();
  }
  void terminateApplication() override { ++terminations; }

  std::vector<std::string> alertTexts() const;

 private:
  // The answers' context: a test that ends before they were delivered takes
  // them with it.
  QObject context_;
};

// Pumps the event loop until `pred` holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// True when something accepts connections on port 50051 of 127.0.0.1, or of
// $TESSIVAR_APP_DAEMON_HOST when the test runner gave the namespace a LAN
// address (the daemon's "-addr lan" binds that one then).
bool daemonPortAnswers();

// The tests that run the daemon need the private network namespace that the
// test runner makes (the daemon binds port 50051 with -addr lan).
bool inPrivateNetwork();

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);

// Runs a program to its end; its standard output, or none when it failed.
std::optional<std::string> runTool(const QString& program, const QStringList& args,
                                   int timeoutMs = 20000);

// Saves a widget's picture as `<artefacts>/<name>.png`; returns the path.
QString saveShot(QWidget* widget, const QString& name);
// Saves the whole X display (tray included) when there is one.
QString saveScreen(const QString& name);
QString artefactDir();

// The QR codes zbarimg finds in an image, one text per code.
std::optional<std::string> decodeQR(const QString& png);

// Options for a delegate in a temporary home, with the real daemon. Folders
// are "opened" by appending their path to `openedFoldersFile(home)`.
CompanionOptions testOptions(const QTemporaryDir& home);
std::string openedFoldersFile(const QTemporaryDir& home);

}  // namespace tessivar::app::test
