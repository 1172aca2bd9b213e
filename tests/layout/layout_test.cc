// The layout rules hold for this tree, and the check finds each kind of
// breach in a small tree made for it.
#include <gtest/gtest.h>

#include "tests/layout/layout_check.h"
#include "tests/support/build_paths.h"
#include "tests/support/support.h"

namespace tessivar::test {
namespace {

// Runs the check over the real source tree that sourceDir() names, so a breach anywhere in its
// code folders fails here. This file is one of those read and lies outside a platform/ folder,
// which is why the OS macro and header texts further down are joined from two pieces. Written
// whole, each would be a finding against this file.
TEST(Layout, ThisTreeKeepsTheRules) {
  auto found = layoutViolations(tessivar::test::sourceDir());
  std::string all;
  // Joins the findings one to a line, so that a single failing run prints the whole list and not
  // just that there was one.
  for (const auto& f : found) all += f + "\n";
  EXPECT_TRUE(found.empty()) << all;
}

// A tree that keeps every rule, to break one at a time.
class Fixture {
 public:
  // Builds the tree on disk. The check only reads text, so an included header need not exist here:
  // daemon/lan/lan.h is named below but never written. What must hold is that every .cc file is
  // named in some CMakeLists.txt, that every header starts with "//", and that each quoted include
  // stays within its folder's layer.
  Fixture() {
    writeFile(dir_ / "CMakeLists.txt", "add_subdirectory(daemon)\n");
    fs::create_directories(dir_ / "daemon" / "scan");
    fs::create_directories(dir_ / "platform" / "linux");
    fs::create_directories(dir_ / "app" / "platform" / "linux");
    // The comment naming scan/old.cc is bait: words after a # do not count as listing a source,
    // and the case that adds that file relies on it. main.cc uses the CMAKE_CURRENT_SOURCE_DIR
    // spelling and touches the closing bracket, which the check turns into a space before it
    // splits the words.
    writeFile(dir_ / "daemon" / "CMakeLists.txt",
              "# scan/old.cc is gone\nadd_library(core STATIC\n  scan/scan.cc\n  "
              "state/daemon_state.cc rpc/dispatch.cc routes/rpc_route.cc startup/signals.cc "
              "lan/watch.cc\n  ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)\n");
    writeFile(dir_ / "daemon" / "scan" / "scan.cc", "int scan() { return 1; }\n");
    // The daemon's layers, each including what it builds on.
    for (const char* folder : {"state", "rpc", "routes", "startup", "lan", "events", "http"}) {
      // The http folder stays empty. Only regular files are looked at, so an empty folder yields
      // no finding.
      fs::create_directories(dir_ / "daemon" / folder);
    }
    writeFile(dir_ / "daemon" / "events" / "events.h", "// The events.\n#pragma once\n");
    writeFile(dir_ / "daemon" / "lan" / "watch.cc",
              "#include \"daemon/lan/lan.h\"\n#include \"platform/neighbors.h\"\n");
    // One include from each group the state may use: its own folder, a feature and the ground
    // layers.
    writeFile(dir_ / "daemon" / "state" / "daemon_state.cc",
              "#include \"daemon/state/daemon_state.h\"\n#include \"daemon/events/events.h\"\n"
              "#include \"protocol/daemon_command_line.h\"\n");
    writeFile(dir_ / "daemon" / "rpc" / "dispatch.cc",
              "#include \"daemon/state/daemon_state.h\"\n#include \"daemon/scan/scan.h\"\n");
    writeFile(dir_ / "daemon" / "routes" / "rpc_route.cc",
              "#include \"daemon/rpc/dispatch.h\"\n#include \"daemon/state/daemon_state.h\"\n"
              "#include \"daemon/http/http_message.h\"\n");
    writeFile(dir_ / "daemon" / "startup" / "signals.cc",
              "#include \"daemon/state/daemon_state.h\"\n#include \"daemon/lan/watch.h\"\n");
    // daemon/main.cc has only two path parts, so it belongs to no layer and is not reported as an
    // unplaced folder. That lets it include both the routes and start-up, which may not include
    // each other.
    writeFile(dir_ / "daemon" / "main.cc",
              "#include \"daemon/routes/rpc_route.h\"\n#include \"daemon/startup/signals.h\"\n"
              "int main() {}\n");
    writeFile(dir_ / "daemon" / "scan" / "scan.h", "// The scan.\n#pragma once\n");
    writeFile(dir_ / "platform" / "CMakeLists.txt",
              "target_sources(core PRIVATE linux/netlink.cc)\n");
    // The angle-bracket header passes because a parent folder is called platform, and the layer
    // check skips it since it reads only quoted includes. base/log.h is quoted and lies in a layer
    // that platform/ may use.
    writeFile(dir_ / "platform" / "linux" / "netlink.cc",
              std::string("#include <") + "linux/rtnetlink.h>\n#include \"base/log.h\"\n");
    // The lower layers, each including what it builds on.
    fs::create_directories(dir_ / "protocol");
    fs::create_directories(dir_ / "base");
    writeFile(dir_ / "protocol" / "CMakeLists.txt", "add_library(protocol STATIC text.cc)\n");
    writeFile(dir_ / "protocol" / "text.cc",
              "#include \"protocol/text.h\"\n#include \"base/result.h\"\n#include <string>\n");
    writeFile(dir_ / "base" / "CMakeLists.txt", "add_library(base STATIC log.cc)\n");
    // The second include has blanks before and after the #, and is still read as an include.
    // "local.h" has no slash, so it names no folder of the tree and no layer rule applies to it.
    writeFile(dir_ / "base" / "log.cc",
              "#include \"base/log.h\"\n  #  include \"base/result.h\"\n#include \"local.h\"\n");
    // Lists the source by its path from the root, behind PROJECT_SOURCE_DIR, another spelling that
    // the check accepts.
    writeFile(dir_ / "app" / "CMakeLists.txt",
              "add_executable(app ${PROJECT_SOURCE_DIR}/app/platform/linux/shell.cc)\n");
    // A platform folder counts at any depth, so the macro is allowed under app/platform/ as well
    // as under the top-level platform/.
    writeFile(dir_ / "app" / "platform" / "linux" / "shell.cc",
              std::string("#ifdef __") + "linux__\n#endif\n");
    // Linux-only socket flags: in a platform folder, and in a test (tests run on Linux only).
    writeFile(dir_ / "platform" / "linux" / "sockets.cc",
              std::string("int s() { return socket(2, SOCK_") + "STREAM | SOCK_" +
                  "NONBLOCK | SOCK_" + "CLOEXEC, 0); }\n");
    // Names both platform sources this time. With the earlier list alone, sockets.cc would be
    // reported as not listed.
    writeFile(dir_ / "platform" / "CMakeLists.txt",
              "target_sources(core PRIVATE linux/netlink.cc linux/sockets.cc)\n");
    fs::create_directories(dir_ / "tests" / "netns");
    writeFile(dir_ / "tests" / "CMakeLists.txt", "add_executable(t netns/ping_test.cc)\n");
    writeFile(dir_ / "tests" / "netns" / "ping_test.cc",
              std::string("int p() { return socket(2, 2 | SOCK_") + "CLOEXEC, 0); }\n");
  }
  // The reference points into the Fixture, so it must not be used after the Fixture is gone.
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// The next test only asks whether an expected finding is present. This one shows that such a
// finding comes from the breach and was not already there in the unbroken tree.
TEST(Layout, ACleanTreeHasNoFindings) {
  Fixture f;
  EXPECT_EQ(layoutViolations(f.dir().path()), std::vector<std::string>{});
}

// Each case writes one file into a fresh tree and expects one exact line. For example,
// protocol/text.cc including platform/processes.h: "platform" is a code folder, but the protocol
// layer allows only base and protocol, so the finding ends "protocol/ builds on base/ and
// protocol/ only". Changing the wording of a finding in the check means changing it here too.
TEST(Layout, FindsEachBreach) {
  struct Case {
    const char* what;
    // The path is relative to the root of the tree, the content is the whole new text of that
    // file, and the finding is the full line, path included.
    std::string file, content, finding;
  } cases[] = {
      {"an OS macro in a feature folder", "daemon/scan/scan.cc",
       std::string("#if defined(__") + "APPLE__)\n#endif\n",
       std::string("daemon/scan/scan.cc: __") + "APPLE__ outside a platform/ folder"},
      {"an OS header in a test outside tests/platform", "daemon/scan/scan.cc",
       std::string("#include <") + "linux/if.h>\n",
       std::string("daemon/scan/scan.cc: <") + "linux/ outside a platform/ folder"},
      {"an Avahi header in the client", "daemon/main.cc",
       std::string("#include <") + "avahi-client/client.h>\n",
       std::string("daemon/main.cc: <") + "avahi- outside a platform/ folder"},
      {"a source no CMakeLists names", "daemon/scan/old.cc", "int old() { return 0; }\n",
       "daemon/scan/old.cc: not listed in a CMakeLists.txt"},
      {"a new source in a folder whose CMakeLists lists others", "platform/linux/extra.cc", "\n",
       "platform/linux/extra.cc: not listed in a CMakeLists.txt"},
      {"a glob", "daemon/CMakeLists.txt", "FILE(GLOB srcs *.cc)\nadd_library(core ${srcs})\n",
       "daemon/CMakeLists.txt: uses file(GLOB); list the sources"},
      {"a library linked whole", "daemon/CMakeLists.txt",
       std::string("target_link_libraries(core PUBLIC \"$<LINK_LIBRARY:WHOLE_") +
           "ARCHIVE,backend>\")\n",
       "daemon/CMakeLists.txt: links a library whole; pass what it provides in instead"},
      {"a header without its comment", "daemon/scan/scan.h", "#pragma once\n// The scan.\n",
       "daemon/scan/scan.h: no header comment on the first line"},
      {"base/ including platform/", "base/log.cc",
       "#include \"base/log.h\"\n#include \"platform/process.h\"\n",
       "base/log.cc: includes platform/process.h; base/ builds on base/ only"},
      {"a header of base/ including platform/, indented", "base/log.h",
       "// The log.\n#pragma once\n  #  include \"platform/host_name.h\"\n",
       "base/log.h: includes platform/host_name.h; base/ builds on base/ only"},
      {"base/ including protocol/", "base/log.cc", "#include \"protocol/wire_json.h\"\n",
       "base/log.cc: includes protocol/wire_json.h; base/ builds on base/ only"},
      {"protocol/ including platform/", "protocol/text.cc", "#include \"platform/processes.h\"\n",
       "protocol/text.cc: includes platform/processes.h; protocol/ builds on base/ and protocol/ "
       "only"},
      {"platform/ including a feature folder", "platform/linux/netlink.cc",
       "#include \"daemon/pairing/pairing_host.h\"\n",
       "platform/linux/netlink.cc: includes daemon/pairing/pairing_host.h; platform/ builds on "
       "base/, protocol/ and platform/ only"},
      {"base/ including the app", "base/log.cc", "#include \"app/core/pairing.h\"\n",
       "base/log.cc: includes app/core/pairing.h; base/ builds on base/ only"},
      {"capture including the daemon's core", "daemon/capture/capture_run.cc",
       "#include \"daemon/capture/capture_run.h\"\n#include \"daemon/state/daemon_state.h\"\n",
       "daemon/capture/capture_run.cc: includes daemon/state/daemon_state.h; daemon/capture/ "
       "builds on base/, protocol/, platform/ and daemon/capture/ only"},
      // The daemon's direction: start-up builds the state, the routes and the
      // RPC methods use it, the features sit below.
      {"the state reaching up into start-up", "daemon/state/daemon_state.cc",
       "#include \"daemon/events/events.h\"\n#include \"daemon/startup/daemon_flags.h\"\n",
       "daemon/state/daemon_state.cc: includes daemon/startup/daemon_flags.h; daemon/state/ "
       "builds on base/, protocol/, platform/, the daemon's features and daemon/state/ only"},
      {"the state reaching up into the RPC methods", "daemon/state/daemon_state.cc",
       "#include \"daemon/rpc/rpc_semaphore.h\"\n",
       "daemon/state/daemon_state.cc: includes daemon/rpc/rpc_semaphore.h; daemon/state/ builds "
       "on base/, protocol/, platform/, the daemon's features and daemon/state/ only"},
      {"a route reaching into start-up", "daemon/routes/rpc_route.cc",
       "#include \"daemon/state/daemon_state.h\"\n#include \"daemon/startup/lan_address.h\"\n",
       "daemon/routes/rpc_route.cc: includes daemon/startup/lan_address.h; daemon/routes/ builds "
       "on base/, protocol/, platform/, the daemon's features, daemon/state/, daemon/rpc/ and "
       "daemon/routes/ only"},
      {"an RPC method reaching up into the routes", "daemon/rpc/dispatch.cc",
       "#include \"daemon/routes/rpc_route.h\"\n",
       "daemon/rpc/dispatch.cc: includes daemon/routes/rpc_route.h; daemon/rpc/ builds on base/, "
       "protocol/, platform/, the daemon's features, daemon/state/ and daemon/rpc/ only"},
      {"start-up including a route", "daemon/startup/signals.cc",
       "#include \"daemon/routes/pairing_routes.h\"\n",
       "daemon/startup/signals.cc: includes daemon/routes/pairing_routes.h; daemon/startup/ builds "
       "on base/, protocol/, platform/, the daemon's features, daemon/state/ and daemon/startup/ "
       "only"},
      {"a feature reaching up into the state", "daemon/scan/scan.cc",
       "#include \"daemon/state/daemon_state.h\"\n",
       "daemon/scan/scan.cc: includes daemon/state/daemon_state.h; daemon/scan/ builds on base/, "
       "protocol/, platform/ and daemon/scan/ only"},
      {"one feature including another", "daemon/lan/watch.cc",
       "#include \"daemon/events/events.h\"\n",
       "daemon/lan/watch.cc: includes daemon/events/events.h; daemon/lan/ builds on base/, "
       "protocol/, platform/ and daemon/lan/ only"},
      {"a daemon folder in no layer", "daemon/extra/extra.h", "// More.\n#pragma once\n",
       "daemon/extra/: a folder of the daemon in no layer; name it in the layers of "
       "tests/layout/layout_check.cc"},
      {"protocol/ including the daemon", "protocol/text.cc",
       "#include \"daemon/state/daemon_state.h\"\n",
       "protocol/text.cc: includes daemon/state/daemon_state.h; protocol/ builds on base/ and "
       "protocol/ only"},
      {"Linux-only socket flags in a feature folder", "daemon/scan/scan.cc",
       std::string("int fd = ::socket(family, SOCK_STREAM | SOCK_") + "NONBLOCK, 0);\n",
       std::string("daemon/scan/scan.cc: SOCK_") + "NONBLOCK outside a platform/ folder"},
      {"close-on-exec in the client", "daemon/main.cc",
       std::string("int fd = ::socket(2, 1 | SOCK_") + "CLOEXEC, 0);\n",
       std::string("daemon/main.cc: SOCK_") + "CLOEXEC outside a platform/ folder"},
      {"a Linux-only call in base/", "base/log.cc",
       std::string("#include \"base/log.h\"\nint p[2]; int r = pipe") + "2(p, 0);\n",
       std::string("base/log.cc: pipe") + "2( outside a platform/ folder"},
      {"epoll in a feature folder", "daemon/scan/scan.cc",
       std::string("int e = epoll") + "_create1(0);\n",
       std::string("daemon/scan/scan.cc: epoll") + "_ outside a platform/ folder"},
  };
  for (const auto& c : cases) {
    // A new tree for each case, so that one breach cannot show up in the findings of the next.
    Fixture f;
    // Some cases add a folder that the tree lacks, such as daemon/extra or daemon/capture. For a
    // folder that exists already the call does nothing.
    std::filesystem::create_directories((f.dir() / c.file).parent_path());
    writeFile(f.dir() / c.file, c.content);
    auto found = layoutViolations(f.dir().path());
    // Looks for the line among the findings and does not compare the whole list, because a case
    // may cause others. The new daemon/capture/capture_run.cc is also reported as not listed, and
    // replacing daemon/CMakeLists.txt with a glob leaves the daemon's sources unlisted. A failure
    // prints the case's description and the loop goes on to the remaining cases.
    EXPECT_NE(std::find(found.begin(), found.end(), c.finding), found.end()) << c.what;
  }
}

}  // namespace
}  // namespace tessivar::test
