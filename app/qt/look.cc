/*
 * Derives fonts, colours and labels from the application's font and palette at the moment of each
 * call, so a stored result does not follow a later theme change.
 */
#include "app/qt/look.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

namespace tessivar::app::look {

QFont systemFont(int pixels, QFont::Weight weight) {
  QFont f = QApplication::font();
  f.setPixelSize(pixels);
  f.setWeight(weight);
  return f;
}

QFont monospacedFont(int pixels, QFont::Weight weight) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(pixels);
  f.setWeight(weight);
  return f;
}

namespace {
// Replaces the colour's own alpha rather than scaling it: 0.55 gives 55% opacity even if the
// palette colour was translucent.
QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}
}  // namespace

QColor secondaryLabelColor() {
  return withAlpha(QApplication::palette().color(QPalette::WindowText), 0.55);
}
QColor tertiaryLabelColor() {
  return withAlpha(QApplication::palette().color(QPalette::WindowText), 0.3);
}
QColor accentColor() {
  return QApplication::palette().color(QPalette::Highlight);
}
QColor separatorColor() {
  return withAlpha(QApplication::palette().color(QPalette::WindowText), 0.15);
}

// The label is created without a parent, so the caller has to give it one or delete it.
QLabel* label(const QString& text, const QFont& font, bool wraps) {
  auto* l = new QLabel(text);
  l->setFont(font);
  l->setWordWrap(wraps);
  l->setTextInteractionFlags(Qt::NoTextInteraction);
  return l;
}

void setTextColor(QLabel* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

}  // namespace tessivar::app::look
