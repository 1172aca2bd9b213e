// The autostart entry, the administrator shell and the folder opener.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>

#include "app/platform/admin_shell.h"
#include "app/platform/folder_opener.h"
#include "app/platform/login_item.h"

namespace tessivar::app::platform {
namespace {

namespace fs = std::filesystem;

// Works on the text alone, without a file. Only Hidden=true within the [Desktop Entry] group turns
// an entry off: blanks around the key's value do not matter, while a commented line or a key in
// another group has no effect. Empty text counts as active.
TEST(LoginItem, EntryStateFollowsTheFileAndItsHiddenKey) {
  struct Case {
    const char* text;
    bool active;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=x\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true \n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\n# Hidden=true\n", true},
      {"[Desktop Action x]\nHidden=true\n", true},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(autostartEntryActive(c.text), c.active);
  }
}

TEST(LoginItem, RegisterAndUnregister) {
  // An array and not a pointer to a literal, because mkdtemp writes the name it made over the X
  // characters.
  char tmpl[] = "/tmp/login-item-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir(tmpl);
  // Neither .config nor autostart exists yet, so enabling has to make both. The quotes in the
  // program's path are there for the Exec check below.
  const LoginItem item(dir / ".config/autostart", "/opt/my \"app\"/bin/companion");
  EXPECT_EQ(item.entryPath(), dir / ".config/autostart/pellux-orvat-companion.desktop");
  EXPECT_FALSE(item.enabled());
  // setEnabled returns an error text, and an empty one means success.
  EXPECT_EQ(item.setEnabled(true), "");
  EXPECT_TRUE(item.enabled());
  // Made as the user's own: the folder 0700, the entry readable by the desktop.
  EXPECT_EQ(fs::status(dir / ".config/autostart").permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_EQ(fs::status(item.entryPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  std::ifstream in(item.entryPath());
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Without the C++ escapes the expected line is Exec="/opt/my \"app\"/bin/companion", the path in
  // quotes with its inner quotes escaped.
  EXPECT_NE(text.find("Exec=\"/opt/my \\\"app\\\"/bin/companion\"\n"), std::string::npos) << text;
  // An entry the desktop hid counts as off; registering again turns it on.
  std::ofstream(item.entryPath()) << "[Desktop Entry]\nHidden=true\n";
  EXPECT_FALSE(item.enabled());
  EXPECT_EQ(item.setEnabled(true), "");
  EXPECT_TRUE(item.enabled());
  EXPECT_EQ(item.setEnabled(false), "");
  EXPECT_FALSE(item.enabled());
  EXPECT_FALSE(fs::exists(item.entryPath()));
  // A folder in the way of the autostart folder is reported.
  fs::remove_all(dir / ".config");
  // A plain file named .config makes creating a folder below it fail even for root, so this case
  // does not rest on permissions.
  std::ofstream(dir / ".config") << "file";
  EXPECT_NE(item.setEnabled(true), "");
  fs::remove_all(dir);
}

TEST(Host, AdminShellIsPkexecRunningTheScriptWithSh) {
  // Blanks, both kinds of quotes and a variable show that the script reaches sh as one unchanged
  // argument.
  const std::string script = "echo 'a b' \"$x\"; rm -f '/p'";
  EXPECT_EQ(adminShellCommand(script),
            (std::vector<std::string>{"pkexec", "/bin/sh", "-c", script}));
}

TEST(Host, TheFolderOpenerIsXdgOpen) {
  // The blank in the folder's name must not split it in two.
  EXPECT_EQ(folderOpenerCommand("/home/u/.local/state/Pellux Orvat"),
            (std::vector<std::string>{"xdg-open", "/home/u/.local/state/Pellux Orvat"}));
  EXPECT_STREQ(systemName(), "Linux");
}

}  // namespace
}  // namespace tessivar::app::platform
