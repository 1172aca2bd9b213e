// PairingWindow: the pairing link as a QR code, the code in large digits, where
// the daemon is ready, and "Copy Pairing Link". Closing (or Escape) only hides
// it. What it shows is kept true: PairingFlow gives it a new code, host and
// link when the daemon has another one (a new code, a move), and takes the
// code away while the daemon has none it would accept.
#pragma once

#include <QString>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QPushButton;

namespace tessivar::app {

class PairingWindow : public QWidget {
 public:
  PairingWindow(const QString& code, const QString& fingerprint, const QString& host,
                const QString& link);

  // The link shown; empty while the window offers no code.
  const QString& pairingURL() const { return pairingURL_; }
  void copyPairingLink();

  // Shows another code, host and link in place.
  void setPairing(const QString& code, const QString& host, const QString& link);
  // Offers no code: the QR code and the digits go, the line says why.
  void showNotReady(const QString& why);

  // For tests and screenshots.
  QLabel* codeLabel() const { return codeLabel_; }
  QLabel* readyLabel() const { return readyLabel_; }
  QWidget* qrBox() const { return qrBox_; }
  QPushButton* copyButton() const { return copyButton_; }
  QLabel* qrLabel() const { return qrLabel_; }

  // How long the copy button says it copied.
  static constexpr int copiedMillis = 2000;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString pairingURL_;
  QLabel* qrLabel_ = nullptr;
  QLabel* codeLabel_ = nullptr;
  QLabel* readyLabel_ = nullptr;
  QWidget* qrBox_ = nullptr;
  QPushButton* copyButton_ = nullptr;
  int copies_ = 0;
};

}  // namespace tessivar::app
