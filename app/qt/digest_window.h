// CompanionDigestWindow: one digest snapshot as a headline, a detail line and
// up to eight events; it never changes after it is made. Escape closes it.
#pragma once

#include <QWidget>

#include "app/core/digest.h"

class QKeyEvent;
class QLabel;

namespace tessivar::app {

class CompanionDigestWindow : public QWidget {
 public:
  explicit CompanionDigestWindow(const CompanionDigestSnapshot& snapshot);

  // The texts shown, top to bottom, for tests.
  QStringList texts() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// The short local time of day in the user's locale.
std::string localShortTime(std::chrono::system_clock::time_point t);

}  // namespace tessivar::app
