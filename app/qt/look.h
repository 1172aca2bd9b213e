// The few looks the app's windows share: fonts sized in logical pixels (the
// same numbers as the platform's points on macOS) and the secondary and
// tertiary label colours derived from the palette's text colour.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace tessivar::app::look {

QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(int pixels, QFont::Weight weight = QFont::Normal);
QColor secondaryLabelColor();
QColor tertiaryLabelColor();
QColor accentColor();
QColor separatorColor();

QLabel* label(const QString& text, const QFont& font, bool wraps = false);
void setTextColor(QLabel* label, const QColor& color);

}  // namespace tessivar::app::look
