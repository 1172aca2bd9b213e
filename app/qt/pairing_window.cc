/*
 * Builds the pairing window's widgets once, then switches those same widgets between two states.
 * setPairing fills in a link, its QR image, the digits and the ready line, while showNotReady
 * empties them and gives the digits' space to a reason. pairingURL_ follows the state and is what
 * copyPairingLink reads, so an empty link means there is nothing to copy.
 */
#include "app/qt/pairing_window.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/pairing.h"
#include "app/qt/look.h"
#include "app/qt/qr_image.h"

namespace tessivar::app {

namespace {

QPixmap qrPixmap(const QString& link) {
  const QImage qr = qrImage(link);
  if (qr.isNull()) return {};
  // Fast transformation takes the nearest pixel, so module edges stay hard instead of blurring to
  // grey. A code of 33 modules arrives 396 pixels wide and leaves at 264, exactly 8 pixels per
  // module.
  return QPixmap::fromImage(qr.scaled(264, 264, Qt::KeepAspectRatio, Qt::FastTransformation));
}

}  // namespace

// The window has no parent, so whoever creates it must also delete it. CustomizeWindowHint turns
// off the default decorations, leaving just the title and the close button.
PairingWindow::PairingWindow(const QString& code, const QString& /*fingerprint*/,
                             const QString& host, const QString& link)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::CustomizeWindowHint),
      pairingURL_(link) {
  setFixedSize(460, 560);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(32, 28, 32, 28);
  stack->setSpacing(16);
  stack->setAlignment(Qt::AlignHCenter);

  auto* title =
      look::label(QStringLiteral("Pair Pellux Orvat"), look::systemFont(24, QFont::DemiBold));
  stack->addWidget(title, 0, Qt::AlignHCenter);

  auto* subtitle =
      look::label(QStringLiteral("Scan with Pellux Orvat on your iPhone."), look::systemFont(13));
  look::setTextColor(subtitle, look::secondaryLabelColor());
  stack->addWidget(subtitle, 0, Qt::AlignHCenter);

  auto* box = new QFrame();
  // The name ties the style rule below to this frame. A bare QFrame rule would also reach the
  // label inside, since QLabel is a QFrame.
  box->setObjectName(QStringLiteral("qrBox"));
  box->setFixedSize(300, 300);
  const QColor border = look::separatorColor();
  // HexArgb keeps the border colour's alpha, which the plain name() used for the background would
  // drop.
  box->setStyleSheet(
      QStringLiteral("QFrame#qrBox { background: %1; border: 1px solid %2; "
                     "border-radius: 18px; }")
          .arg(palette().color(QPalette::Base).name(), border.name(QColor::HexArgb)));
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(0, 0, 0, 0);
  auto* image = new QLabel();
  image->setFixedSize(264, 264);
  image->setAlignment(Qt::AlignCenter);
  image->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
  image->setPixmap(qrPixmap(link));
  qrLabel_ = image;
  boxLayout->addWidget(image, 0, Qt::AlignCenter);
  qrBox_ = box;
  stack->addWidget(box, 0, Qt::AlignHCenter);

  codeLabel_ = look::label(code, look::monospacedFont(36, QFont::DemiBold));
  look::setTextColor(codeLabel_, look::accentColor());
  codeLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  stack->addWidget(codeLabel_, 0, Qt::AlignHCenter);

  readyLabel_ = look::label(QString::fromStdString(readyText(host.toStdString())),
                            look::systemFont(12), /*wraps=*/true);
  readyLabel_->setAlignment(Qt::AlignHCenter);
  look::setTextColor(readyLabel_, look::secondaryLabelColor());
  stack->addWidget(readyLabel_);

  copyButton_ = new QPushButton(QStringLiteral("Copy Pairing Link"));
  QObject::connect(copyButton_, &QPushButton::clicked, this, [this] { copyPairingLink(); });
  stack->addWidget(copyButton_, 0, Qt::AlignHCenter);

  setWindowTitle(QStringLiteral("Pellux Orvat Pairing"));
  // Closing must leave the object alive, because it can be shown or updated again through pointers
  // held elsewhere.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Centred on the screen.
  if (auto* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // width() and height() already hold the fixed 460 by 560. On a free area of 1920 by 1080 at
    // the origin the centre is (959, 539), so the window goes to (729, 259).
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void PairingWindow::copyPairingLink() {
  // With no code on offer, what the person had on the clipboard stays untouched.
  if (pairingURL_.isEmpty()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(pairingURL_);
  // Says so for a moment; a later copy starts the moment again.
  copyButton_->setText(QString::fromStdString(copiedText()));
  QPointer<QPushButton> button(copyButton_);
  // Each copy takes a new number, and a timer restores the label only if its number is still the
  // latest. With copies at 0 and 1.5 seconds, the timer at 2 seconds holds 1 against 2 and does
  // nothing; the one at 3.5 seconds restores the text.
  const int generation = ++copies_;
  QTimer::singleShot(copiedMillis, Qt::PreciseTimer, this, [this, button, generation] {
    if (button && generation == copies_) button->setText(QStringLiteral("Copy Pairing Link"));
  });
}

// Works from either state, so it also undoes showNotReady: the digits are shown again, the
// reserved height is released and the button is enabled.
void PairingWindow::setPairing(const QString& code, const QString& host, const QString& link) {
  pairingURL_ = link;
  qrLabel_->setPixmap(qrPixmap(link));
  codeLabel_->setText(code);
  codeLabel_->show();
  readyLabel_->setText(QString::fromStdString(readyText(host.toStdString())));
  readyLabel_->setMinimumHeight(0);
  copyButton_->setEnabled(true);
}

void PairingWindow::showNotReady(const QString& why) {
  pairingURL_.clear();
  qrLabel_->setPixmap(QPixmap());
  codeLabel_->setText(QString());
  // The digits' room goes to the reason, which may take a few lines.
  codeLabel_->hide();
  readyLabel_->setText(QString::fromStdString(notReadyWindowText(why.toStdString())));
  // 396 pixels is the window's width less the left and right margins set in the constructor, and
  // has to change with them. The height is measured after the new text is set, so that all its
  // wrapped lines get room.
  readyLabel_->setMinimumHeight(readyLabel_->heightForWidth(460 - 32 - 32));
  copyButton_->setEnabled(false);
}

void PairingWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tessivar::app
