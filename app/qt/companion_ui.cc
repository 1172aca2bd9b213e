#include "app/qt/companion_ui.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

#include <QUrl>
#include <QWidget>
#include <memory>
#include <vector>

namespace tessivar::app {

namespace {
QMessageBox* makeBox(const QString& message, const QString& informative) {
  auto* box = new QMessageBox();
  box->setWindowTitle(QStringLiteral("Pellux Orvat Companion"));
  box->setIcon(QMessageBox::Warning);
  box->setText(message);
  box->setInformativeText(informative);
  return box;
}
}  // namespace

void DesktopUi::alert(const QString& message, const QString& informative) {
  std::unique_ptr<QMessageBox> box(makeBox(message, informative));
  box->setStandardButtons(QMessageBox::Ok);
  box->exec();
}

int DesktopUi::choose(const QString& message, const QString& informative,
                      const QStringList& buttons) {
  std::unique_ptr<QMessageBox> box(makeBox(message, informative));
  box->setIcon(QMessageBox::Question);
  std::vector<QPushButton*> made;
  for (int i = 0; i < buttons.size(); ++i) {
    made.push_back(
        box->addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
  }
  if (!made.empty()) box->setDefaultButton(made.front());
  box->exec();
  for (size_t i = 0; i < made.size(); ++i) {
    if (box->clickedButton() == made[i]) return static_cast<int>(i);
  }
  return -1;
}

void DesktopUi::present(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

void DesktopUi::openFolder(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void DesktopUi::terminateApplication() {
  QCoreApplication::quit();
}

}  // namespace tessivar::app
