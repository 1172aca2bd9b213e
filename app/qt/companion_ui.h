// The app's modal alerts and window operations, behind one interface so that
// GUI tests can record alert texts and dismiss them, answer confirmations and
// see which windows were brought forward. DesktopUi is the real one.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace tessivar::app {

class CompanionUi {
 public:
  virtual ~CompanionUi() = default;
  // A modal alert with a short message and an informative text; returns when dismissed.
  virtual void alert(const QString& message, const QString& informative) = 0;
  // A modal alert with buttons, the first being the default; the index of the
  // chosen button, or -1 when it was closed another way.
  virtual int choose(const QString& message, const QString& informative,
                     const QStringList& buttons) = 0;
  // Brings a window to the front as the key window and activates the app.
  virtual void present(QWidget* window) = 0;
  // Shows a folder in the desktop's file manager.
  virtual void openFolder(const QString& path) = 0;
  // Ends the application's event loop.
  virtual void terminateApplication() = 0;
};

class DesktopUi : public CompanionUi {
 public:
  void alert(const QString& message, const QString& informative) override;
  int choose(const QString& message, const QString& informative,
             const QStringList& buttons) override;
  void present(QWidget* window) override;
  void openFolder(const QString& path) override;
  void terminateApplication() override;
};

}  // namespace tessivar::app
