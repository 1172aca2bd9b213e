/*
 * Encodes the link's UTF-8 bytes and paints each dark module as a square block on a white
 * grayscale image.
 */
#include "app/qt/qr_image.h"

#include <qrencode.h>

#include <memory>

namespace tessivar::app {

QImage qrImage(const QString& link) {
  const QByteArray bytes = link.toUtf8();
  // Version 0 lets the library pick the smallest symbol that fits.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(bytes.size()),
                        reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) return {};
  const int modules = code->width;
  const int side = modules * kQRPixelsPerModule;
  QImage image(side, side, QImage::Format_Grayscale8);
  image.fill(255);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // Only the lowest bit carries the colour.
      if ((code->data[y * modules + x] & 1) == 0) continue;
      // Module x 2, y 1 fills columns 24 to 35 of rows 12 to 23.
      for (int dy = 0; dy < kQRPixelsPerModule; ++dy) {
        uchar* line = image.scanLine(y * kQRPixelsPerModule + dy);
        std::fill_n(line + x * kQRPixelsPerModule, kQRPixelsPerModule, uchar{0});
      }
    }
  }
  return image;
}

}  // namespace tessivar::app
