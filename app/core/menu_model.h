// The status menu as data: a pure function of three facts (capture helper
// running, daemon running, login item enabled) giving the fourteen items with
// their titles, actions, key equivalents, enabled and check states. The Qt
// layer installs it on the tray icon or the fallback window.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessivar::app {

enum class MenuAction {
  none,
  showPairingQR,
  showCompanionDigest,
  startCaptureHelper,
  stopCaptureHelper,
  toggleOpenAtLogin,
  restartDaemon,
  stopDaemon,
  openLogs,
  removeCompanionData,
  quit,
};

struct MenuFacts {
  bool captureHelperRunning = false;
  bool daemonRunning = false;
  bool openAtLogin = false;
};

struct MenuItem {
  bool separator = false;
  std::string title;
  MenuAction action = MenuAction::none;
  // A lower-case letter used with the platform's command modifier; empty for none.
  std::string key;
  bool enabled = false;
  bool checkable = false;
  bool checked = false;
};

std::vector<MenuItem> buildMenuModel(const MenuFacts& facts);

// The operation's name ("showPairingQR"), for tests and diagnostics.
std::string_view actionName(MenuAction action);

}  // namespace tessivar::app
