/*
 * Rebuilds the whole row list from the facts on each call and keeps nothing between calls. Three
 * builders shape the rows: an action row is enabled, while information rows and separators keep
 * the defaults, disabled and without an action. The facts change titles, two of the actions'
 * wording or target and one check mark, but not the number or order of rows. The action stored in
 * a row is what identifies its operation, and actionName turns that value into text.
 */
#include "app/core/menu_model.h"

namespace tessivar::app {
namespace {

MenuItem actionItem(std::string title, MenuAction action, std::string key) {
  MenuItem item;
  item.title = std::move(title);
  item.action = action;
  item.key = std::move(key);
  item.enabled = true;
  return item;
}

// Leaves `enabled` false and `action` at none, so the row is text that cannot be chosen.
MenuItem infoItem(std::string title) {
  MenuItem item;
  item.title = std::move(title);
  return item;
}

MenuItem separator() {
  MenuItem item;
  item.separator = true;
  return item;
}

}  // namespace

std::vector<MenuItem> buildMenuModel(const MenuFacts& facts) {
  const bool helper = facts.captureHelperRunning;
  const bool running = facts.daemonRunning;
  std::vector<MenuItem> items;
  items.reserve(14);
  // The helper is tested first: with both helper and daemon running the title is "Packet Capture
  // Helper Running".
  items.push_back(infoItem(helper    ? "Packet Capture Helper Running"
                           : running ? "Companion Running"
                                     : "Companion Stopped"));
  items.push_back(infoItem("Menu bar app - use this menu to quit before deleting"));
  items.push_back(separator());
  items.push_back(actionItem("Show Pairing QR...", MenuAction::showPairingQR, "p"));
  items.push_back(actionItem("Show Companion Digest...", MenuAction::showCompanionDigest, "d"));
  items.push_back(
      helper ? actionItem("Stop Packet Capture Helper", MenuAction::stopCaptureHelper, "")
             : actionItem("Start Packet Capture Helper...", MenuAction::startCaptureHelper, ""));
  MenuItem login = actionItem("Open at Login", MenuAction::toggleOpenAtLogin, "");
  login.checkable = true;
  login.checked = facts.openAtLogin;
  items.push_back(login);
  // Both titles carry restartDaemon, so its handler has to cope with a daemon that is not running.
  items.push_back(actionItem(running ? "Restart Companion" : "Start Companion",
                             MenuAction::restartDaemon, "r"));
  items.push_back(actionItem("Stop Companion", MenuAction::stopDaemon, "s"));
  items.push_back(separator());
  items.push_back(actionItem("Open Logs", MenuAction::openLogs, "l"));
  items.push_back(actionItem("Remove Data and Quit...", MenuAction::removeCompanionData, ""));
  items.push_back(separator());
  items.push_back(actionItem("Quit Pellux Orvat Companion", MenuAction::quit, "q"));
  return items;
}

std::string_view actionName(MenuAction action) {
  switch (action) {
    case MenuAction::none:
      return "none";
    case MenuAction::showPairingQR:
      return "showPairingQR";
    case MenuAction::showCompanionDigest:
      return "showCompanionDigest";
    case MenuAction::startCaptureHelper:
      return "startCaptureHelper";
    case MenuAction::stopCaptureHelper:
      return "stopCaptureHelper";
    case MenuAction::toggleOpenAtLogin:
      return "toggleOpenAtLogin";
    case MenuAction::restartDaemon:
      return "restartDaemon";
    case MenuAction::stopDaemon:
      return "stopDaemon";
    case MenuAction::openLogs:
      return "openLogs";
    case MenuAction::removeCompanionData:
      return "removeCompanionData";
    case MenuAction::quit:
      return "quit";
  }
  // Reached only by a value outside the enumerators, such as a cast integer. The switch has no
  // default label, which lets compilers warn when a new action lacks a case.
  return "none";
}

}  // namespace tessivar::app
