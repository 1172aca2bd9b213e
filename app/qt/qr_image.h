// The pairing link as a QR code image: libqrencode at error-correction level
// M, 12 pixels per module, black modules on white.
#pragma once

#include <QImage>
#include <QString>

namespace tessivar::app {

inline constexpr int kQRPixelsPerModule = 12;

// A null image when the text cannot be encoded.
QImage qrImage(const QString& link);

}  // namespace tessivar::app
