#include "app/qt/digest_window.h"

#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "app/qt/look.h"

namespace tessivar::app {

std::string localShortTime(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms.count());
  return QLocale::system().toString(local.time(), QLocale::ShortFormat).toStdString();
}

CompanionDigestWindow::CompanionDigestWindow(const CompanionDigestSnapshot& snapshot)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(28, 24, 28, 24);
  stack->setSpacing(14);
  stack->setAlignment(Qt::AlignTop);

  auto text = [](const std::string& s) { return QString::fromStdString(s); };

  auto* title = look::label(text(snapshot.title), look::systemFont(22, QFont::DemiBold), true);
  stack->addWidget(title);
  auto* detail = look::label(text(snapshot.detail), look::systemFont(13), true);
  look::setTextColor(detail, look::secondaryLabelColor());
  stack->addWidget(detail);

  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(
      QStringLiteral("color: %1;").arg(look::separatorColor().name(QColor::HexArgb)));
  stack->addWidget(line);

  if (snapshot.rows.empty()) {
    auto* none = look::label(text(digestEmptyRowsText()), look::systemFont(13), true);
    look::setTextColor(none, look::secondaryLabelColor());
    stack->addWidget(none);
  } else {
    for (const auto& row : snapshot.rows) {
      // Each entry spans the window's width (its labels' text starts at the
      // leading edge): a wrapped summary wraps at the window's width, not at
      // whatever width a left-aligned layout item would guess for it.
      auto* entry = new QVBoxLayout();
      entry->setSpacing(3);
      entry->addWidget(look::label(text(row.summary), look::systemFont(13, QFont::Medium), true));
      auto* meta = look::label(text(digestRowMeta(row, localShortTime)), look::monospacedFont(11));
      look::setTextColor(meta, look::secondaryLabelColor());
      entry->addWidget(meta);
      stack->addLayout(entry);
    }
  }

  auto* footer = look::label(text(digestFooterText()), look::systemFont(11));
  look::setTextColor(footer, look::tertiaryLabelColor());
  stack->addWidget(footer);
  stack->addStretch(1);

  // Every wrapping label is as tall as its text at the window's one width:
  // Qt's nested layouts do not ask a word-wrapped label for its height at the
  // width it gets, and would give a wrapped summary one line.
  const int textWidth = 520 - 28 - 28;
  for (QLabel* l : findChildren<QLabel*>()) {
    if (l->wordWrap()) l->setMinimumHeight(l->heightForWidth(textWidth));
  }
  // 520 × 420, or taller when eight entries need more room: the window grows
  // to fit its content rather than clipping it.
  stack->activate();
  setFixedSize(520, std::max(420, stack->minimumSize().height()));

  setWindowTitle(QStringLiteral("Companion Digest"));
  if (auto* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void CompanionDigestWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

QStringList CompanionDigestWindow::texts() const {
  QStringList out;
  for (auto* l : findChildren<QLabel*>()) out << l->text();
  return out;
}

}  // namespace tessivar::app
