// The status menu for every combination of the three facts.
#include "app/core/menu_model.h"

#include <gtest/gtest.h>

namespace tessivar::app {
namespace {

// Builds the menu for the four helper and daemon states, each with the login item off and on, and
// compares all eight results entry by entry with a fixed list of 14. The table holds only what
// varies with the two running flags: the status line, the capture entry with its action, and the
// daemon entry's title. The login flag comes from the inner loop and may change nothing but one
// check mark.
struct Case {
  MenuFacts facts;
  const char* status;
  const char* captureTitle;
  MenuAction captureAction;
  const char* daemonTitle;
};

TEST(MenuModel, EveryCombinationOfHelperDaemonAndLoginItem) {
  const Case cases[] = {
      {{false, false, false},
       "Companion Stopped",
       "Start Packet Capture Helper...",
       MenuAction::startCaptureHelper,
       "Start Companion"},
      {{false, true, false},
       "Companion Running",
       "Start Packet Capture Helper...",
       MenuAction::startCaptureHelper,
       "Restart Companion"},
      {{true, false, false},
       "Packet Capture Helper Running",
       "Stop Packet Capture Helper",
       MenuAction::stopCaptureHelper,
       "Start Companion"},
      // The helper hides the ordinary daemon's state on the status line; item 8 still shows it.
      {{true, true, false},
       "Packet Capture Helper Running",
       "Stop Packet Capture Helper",
       MenuAction::stopCaptureHelper,
       "Restart Companion"},
  };
  for (const Case& base : cases) {
    for (bool login : {false, true}) {
      MenuFacts facts = base.facts;
      // Overwrites the third flag of the row, so the false written there in the table never
      // reaches buildMenuModel.
      facts.openAtLogin = login;
      SCOPED_TRACE(
          std::string(base.status) + " helper=" + std::to_string(facts.captureHelperRunning) +
          " daemon=" + std::to_string(facts.daemonRunning) + " login=" + std::to_string(login));
      auto items = buildMenuModel(facts);
      // Must stop the test on a mismatch: the loop below indexes items 0 to 13, and a shorter menu
      // would be read past its end.
      ASSERT_EQ(items.size(), 14u);

      struct Want {
        bool separator;
        std::string title;
        MenuAction action;
        std::string key;
      };
      // Rebuilt for each row because four fields come from base; the order is part of what is
      // checked. A separator carries no title, action or key.
      const Want want[] = {
          {false, base.status, MenuAction::none, ""},
          {false, "Menu bar app - use this menu to quit before deleting", MenuAction::none, ""},
          {true, "", MenuAction::none, ""},
          {false, "Show Pairing QR...", MenuAction::showPairingQR, "p"},
          {false, "Show Companion Digest...", MenuAction::showCompanionDigest, "d"},
          {false, base.captureTitle, base.captureAction, ""},
          {false, "Open at Login", MenuAction::toggleOpenAtLogin, ""},
          {false, base.daemonTitle, MenuAction::restartDaemon, "r"},
          {false, "Stop Companion", MenuAction::stopDaemon, "s"},
          {true, "", MenuAction::none, ""},
          {false, "Open Logs", MenuAction::openLogs, "l"},
          {false, "Remove Data and Quit...", MenuAction::removeCompanionData, ""},
          {true, "", MenuAction::none, ""},
          {false, "Quit Pellux Orvat Companion", MenuAction::quit, "q"},
      };
      for (size_t i = 0; i < 14; ++i) {
        SCOPED_TRACE("item " + std::to_string(i + 1));
        EXPECT_EQ(items[i].separator, want[i].separator);
        EXPECT_EQ(items[i].title, want[i].title);
        // Compares names rather than enum values, so two actions sharing one name could not be
        // told apart here.
        EXPECT_EQ(actionName(items[i].action), actionName(want[i].action));
        EXPECT_EQ(items[i].key, want[i].key);
        // Items without an action are shown disabled; every item with one is enabled.
        EXPECT_EQ(items[i].enabled, want[i].action != MenuAction::none);
        // Index 6 is Open at Login. It stays checkable whether or not it is checked: with login
        // false all 14 entries must be unchecked, with login true only this one is checked.
        EXPECT_EQ(items[i].checkable, i == 6);
        EXPECT_EQ(items[i].checked, i == 6 && login);
      }
    }
  }
}

}  // namespace
}  // namespace tessivar::app
