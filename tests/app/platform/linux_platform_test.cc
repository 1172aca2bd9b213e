// XDG folders, the autostart entry and the process test.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>

#include "app/platform/admin_shell.h"
#include "app/platform/host.h"
#include "app/platform/login_item.h"
#include "app/platform/user_folders.h"

namespace tessivar::app::platform {
namespace {

namespace fs = std::filesystem;

EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(UserFolders, XDGHomesWithTheirDefaults) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* data;
    const char* logs;
  };
  const Case cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.local/share", "/home/u/.local/state"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}}, "/d", "/s"},
      // Empty and relative values are ignored.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", "rel/state"}},
       "/home/u/.local/share",
       "/home/u/.local/state"},
  };
  for (const Case& c : cases) {
    auto f = baseFoldersFrom(envOf(c.env));
    EXPECT_EQ(f.applicationData, c.data);
    EXPECT_EQ(f.logs, c.logs);
  }
}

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
  char tmpl[] = "/tmp/login-item-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir(tmpl);
  auto item = LoginItem::forUser(envOf({{"HOME", dir.string()}}), "/opt/my \"app\"/bin/companion");
  EXPECT_EQ(item.entryPath(), dir / ".config/autostart/pellux-orvat-companion.desktop");
  EXPECT_FALSE(item.enabled());
  EXPECT_EQ(item.setEnabled(true), "");
  EXPECT_TRUE(item.enabled());
  std::ifstream in(item.entryPath());
  std::string text((std::istreambuf_iterator<char>(in)), {});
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
  std::ofstream(dir / ".config") << "file";
  EXPECT_NE(item.setEnabled(true), "");
  fs::remove_all(dir);
}

TEST(Host, ProcessExistsUntilReaped) {
  EXPECT_TRUE(processExists(getpid()));
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(processExists(child));
  EXPECT_FALSE(processExists(0));
  EXPECT_FALSE(processExists(-1));
}

// The capture helper runs as root: to the app the null signal then fails with
// EPERM, and the process still counts as running.
TEST(Host, AnotherUsersProcessExists) {
  const pid_t owner = getpid();
  const pid_t child = fork();
  if (child == 0) {
    // As root, become nobody first; otherwise pid 1 belongs to someone else.
    const pid_t target = getuid() == 0 ? owner : 1;
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    if (kill(target, 0) == 0) _exit(11);  // not another user's after all
    if (errno != EPERM) _exit(12);
    _exit(processExists(target) ? 0 : 13);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "no process of another user to test";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Host, AdminShellIsPkexecRunningTheScriptWithSh) {
  const std::string script = "echo 'a b' \"$x\"; rm -f '/p'";
  EXPECT_EQ(adminShellCommand(script),
            (std::vector<std::string>{"pkexec", "/bin/sh", "-c", script}));
}

TEST(Host, LocalHostLabelIsOneLabel) {
  auto label = localHostLabel();
  ASSERT_TRUE(label.has_value());
  EXPECT_FALSE(label->empty());
  EXPECT_EQ(label->find('.'), std::string::npos);
}

}  // namespace
}  // namespace tessivar::app::platform
