// PairingWindow: the pairing link as a QR code, the code in large digits, where
// the daemon is ready, and "Copy Pairing Link". Made once per showing and never
// changed; closing only hides it.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tessivar::app {

class PairingWindow : public QWidget {
 public:
  PairingWindow(const QString& code, const QString& fingerprint, const QString& host,
                const QString& link);

  const QString& pairingURL() const { return pairingURL_; }
  void copyPairingLink();

  // For tests and screenshots.
  QLabel* codeLabel() const { return codeLabel_; }
  QLabel* readyLabel() const { return readyLabel_; }
  QWidget* qrBox() const { return qrBox_; }
  QPushButton* copyButton() const { return copyButton_; }

 private:
  const QString pairingURL_;
  QLabel* codeLabel_ = nullptr;
  QLabel* readyLabel_ = nullptr;
  QWidget* qrBox_ = nullptr;
  QPushButton* copyButton_ = nullptr;
};

}  // namespace tessivar::app
