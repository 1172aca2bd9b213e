// The app's alerts, confirmations and window operations, behind one interface
// so that in-process tests can record them. DesktopUi is the real one.
//
// Nothing here blocks: an alert or a confirmation is shown application-modal
// without a nested event loop, and its answer arrives through a callback, so
// a socket, process or network slot that raises one returns at once and the
// tray keeps answering while the dialog is up. Dialogs are shown one at a
// time, in the order they were raised.
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

class QMessageBox;
class QWidget;

namespace tessivar::app {

// What the user sees, line by line on standard error when enabled with
// QT_LOGGING_RULES="tessivar.companion.ui=true" (off by default).
Q_DECLARE_LOGGING_CATEGORY(uiTrace)

class CompanionUi {
 public:
  virtual ~CompanionUi() = default;
  // A modal alert with a short message and an informative text; `dismissed`
  // (may be empty) runs once it has been closed.
  virtual void alert(const QString& message, const QString& informative,
                     std::function<void()> dismissed = {}) = 0;
  // A modal alert with buttons, the first being the default; `answered`
  // receives the index of the chosen button, or -1 when it was closed another way.
  virtual void choose(const QString& message, const QString& informative,
                      const QStringList& buttons, std::function<void(int)> answered) = 0;
  // Brings a window to the front as the key window and activates the app.
  virtual void present(QWidget* window) = 0;
  // Ends the application's event loop.
  virtual void terminateApplication() = 0;
};

class DesktopUi : public CompanionUi {
 public:
  ~DesktopUi() override;
  void alert(const QString& message, const QString& informative,
             std::function<void()> dismissed = {}) override;
  void choose(const QString& message, const QString& informative, const QStringList& buttons,
              std::function<void(int)> answered) override;
  void present(QWidget* window) override;
  void terminateApplication() override;

  // The dialog on screen, if any (for tests).
  QMessageBox* currentDialog() const { return current_; }
  size_t queuedDialogs() const { return queue_.size(); }

 private:
  struct Pending {
    QString message;
    QString informative;
    QStringList buttons;  // empty: an alert with OK
    std::function<void(int)> answered;
  };
  void raise(Pending p);
  void showNext();

  std::deque<Pending> queue_;
  QMessageBox* current_ = nullptr;
  // Deferred answers go with the UI when it goes first.
  QObject context_;
};

}  // namespace tessivar::app
