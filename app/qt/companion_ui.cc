#include "app/qt/companion_ui.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <vector>

namespace tessivar::app {

Q_LOGGING_CATEGORY(uiTrace, "tessivar.companion.ui", QtWarningMsg)

DesktopUi::~DesktopUi() {
  queue_.clear();
  if (current_) {
    QObject::disconnect(current_, nullptr, nullptr, nullptr);
    delete current_;
  }
}

void DesktopUi::alert(const QString& message, const QString& informative,
                      std::function<void()> dismissed) {
  raise({message, informative, {}, [dismissed = std::move(dismissed)](int) {
           if (dismissed) dismissed();
         }});
}

void DesktopUi::choose(const QString& message, const QString& informative,
                       const QStringList& buttons, std::function<void(int)> answered) {
  raise({message, informative, buttons, std::move(answered)});
}

void DesktopUi::raise(Pending p) {
  queue_.push_back(std::move(p));
  if (!current_) showNext();
}

void DesktopUi::showNext() {
  if (queue_.empty()) return;
  Pending p = std::move(queue_.front());
  queue_.pop_front();

  auto* box = new QMessageBox();
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  box->setWindowTitle(QStringLiteral("Pellux Orvat Companion"));
  box->setText(p.message);
  box->setInformativeText(p.informative);
  std::vector<QAbstractButton*> made;
  if (p.buttons.isEmpty()) {
    box->setIcon(QMessageBox::Warning);
    box->setStandardButtons(QMessageBox::Ok);
    qCInfo(uiTrace).noquote() << "alert:" << p.message << "/" << p.informative;
  } else {
    box->setIcon(QMessageBox::Question);
    for (qsizetype i = 0; i < p.buttons.size(); ++i) {
      made.push_back(
          box->addButton(p.buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    }
    box->setDefaultButton(qobject_cast<QPushButton*>(made.front()));
    if (made.size() > 1) box->setEscapeButton(made.back());
    qCInfo(uiTrace).noquote() << "confirm:" << p.message;
  }
  current_ = box;
  const bool isAlert = p.buttons.isEmpty();
  QObject::connect(box, &QMessageBox::finished, box,
                   [this, box, made, isAlert, message = p.message, buttons = p.buttons,
                    answered = std::move(p.answered)](int) {
                     int index = -1;
                     for (size_t i = 0; i < made.size(); ++i) {
                       if (box->clickedButton() == made[i]) index = static_cast<int>(i);
                     }
                     if (isAlert) {
                       qCInfo(uiTrace).noquote() << "alert dismissed:" << message;
                     } else {
                       qCInfo(uiTrace).noquote()
                           << "confirmed:" << message << "->"
                           << (index >= 0 ? buttons[index] : QStringLiteral("none"));
                     }
                     current_ = nullptr;
                     // The next dialog, and the caller's answer, once this one is gone.
                     QMetaObject::invokeMethod(
                         &context_,
                         [this, answered, index] {
                           if (answered) answered(index);
                           if (!current_) showNext();
                         },
                         Qt::QueuedConnection);
                   });
  box->show();
  box->raise();
  box->activateWindow();
}

void DesktopUi::present(QWidget* window) {
  qCInfo(uiTrace).noquote() << "window:" << window->windowTitle();
  window->show();
  window->raise();
  window->activateWindow();
}

void DesktopUi::terminateApplication() {
  QCoreApplication::quit();
}

}  // namespace tessivar::app
