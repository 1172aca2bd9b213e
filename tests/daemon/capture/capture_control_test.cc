// Capture control without a daemon: the limits, which devices are allowed,
// the device choice and its refusals, the privilege probe and its cached
// answer, the capture folder with its fallbacks, file names and modes, and
// pruning by age and size.
#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>

#include "daemon/capture/capture_device.h"
#include "daemon/capture/capture_limits.h"
#include "daemon/capture/capture_output.h"
#include "daemon/capture/capture_privilege.h"
#include "tests/daemon/capture/fake_capture.h"
#include "tests/support/support.h"
#include "tests/support/user_dirs.h"

namespace tessivar {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Zero and negative requests mean the default, and requests above the maximum are cut down to it
// without an error.
TEST(CaptureLimits, DefaultsAndMaximums) {
  struct Case {
    int duration, packets, snap;
    int wantDuration, wantPackets, wantSnap;
  };
  // The columns are independent: 61 seconds becomes 60 and 65535 bytes become 4096, while a
  // request of exactly 60, 10000 and 4096 passes unchanged. The row of ones shows that there is no
  // higher minimum.
  const std::vector<Case> cases = {
      {0, 0, 0, 10, 5000, 128},
      {-3, -1, -7, 10, 5000, 128},
      {61, 20000, 65535, 60, 10000, 4096},
      {3600, 10001, 4097, 60, 10000, 4096},
      {60, 10000, 4096, 60, 10000, 4096},
      {1, 1, 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    auto l = effectiveCaptureLimits(c.duration, c.packets, c.snap);
    EXPECT_EQ(l.duration, std::chrono::seconds(c.wantDuration)) << c.duration;
    EXPECT_EQ(l.maxPackets, c.wantPackets) << c.packets;
    EXPECT_EQ(l.snapshotLength, c.wantSnap) << c.snap;
  }
}

// A device needs at least one private or link-local IPv4 address; the second half checks the
// link-local test by itself, where IPv6 counts too.
TEST(CaptureDevice, LinkLocalAndAllowedAddresses) {
  struct Case {
    std::vector<std::string> addrs;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {{"192.168.1.5"}, true},
      {{"10.77.0.1"}, true},
      {{"172.16.0.1"}, true},
      {{"172.31.255.254"}, true},
      {{"172.32.0.1"}, false},
      {{"172.15.0.1"}, false},
      {{"169.254.10.20"}, true},
      {{"224.0.0.251"}, true},
      {{"224.0.1.1"}, false},
      {{"::ffff:192.168.7.7"}, true},
      {{"127.0.0.1"}, false},
      {{"127.0.0.1", "::1"}, false},
      {{"fe80::1", "fd00::1"}, false},
      {{"203.0.113.5"}, false},
      {{"203.0.113.5", "fe80::1"}, false},
      {{"", "198.51.100.1", "10.0.0.1"}, true},
      {{""}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string label;
    // The brackets keep an empty address visible in the failure text, where an empty list prints
    // nothing.
    for (const auto& a : c.addrs) label += "[" + a + "]";
    EXPECT_EQ(captureDeviceAllowed(device("x", c.addrs)), c.allowed) << label;
  }

  struct LL {
    std::string addr;
    bool linkLocal;
  };
  for (const LL& c : std::vector<LL>{{"169.254.0.1", true},
                                     {"169.255.0.1", false},
                                     {"224.0.0.1", true},
                                     {"224.0.0.255", true},
                                     {"224.0.1.0", false},
                                     {"fe80::1", true},
                                     {"febf::1", true},
                                     {"fec0::1", false},
                                     {"ff02::fb", true},
                                     {"ff12::1", true},
                                     {"ff05::1", false},
                                     {"::ffff:169.254.1.1", true},
                                     {"10.0.0.1", false},
                                     {"", false}}) {
    EXPECT_EQ(isLinkLocal(deviceAddr(c.addr)), c.linkLocal) << c.addr;
  }
}

TEST(CaptureDevice, ChoiceAndRefusals) {
  FakeCaptureSystem sys;
  // The order matters. Without a requested name the first allowed device wins, so the four ahead
  // of autoip must be passed over, and lan0 must not be preferred although its address is private.
  sys.devices = {
      device("any", {}),
      device("lo", {"127.0.0.1", "::1"}),
      device("v6only", {"fe80::1", "fd00::1"}),
      device("public", {"203.0.113.9"}),
      device("autoip", {"169.254.3.4"}),
      device("lan0", {"192.168.1.5"}),
  };
  struct Case {
    std::string requested;
    std::string want;  // device, or "error: ..."
  };
  // Names match by exact case, so LAN0 is not lan0. A device that exists but is not allowed gets
  // another message than one that is not found. The last row shows that quotes and control
  // characters of a requested name are escaped in the error, so they cannot break up a log line.
  const std::vector<Case> cases = {
      {"", "autoip"},
      {"lan0", "lan0"},
      {"autoip", "autoip"},
      {"lo", "error: capture interface \"lo\" has no private or link-local IPv4 address"},
      {"v6only", "error: capture interface \"v6only\" has no private or link-local IPv4 address"},
      {"public", "error: capture interface \"public\" has no private or link-local IPv4 address"},
      {"any", "error: capture interface \"any\" has no private or link-local IPv4 address"},
      {"eth9", "error: capture interface \"eth9\" not found"},
      {"LAN0", "error: capture interface \"LAN0\" not found"},
      {"we\"ird\n\x01", "error: capture interface \"we\\\"ird\\n\\x01\" not found"},
  };
  for (const auto& c : cases) {
    auto r = captureDevice(c.requested, sys);
    EXPECT_EQ(r ? *r : "error: " + r.error().message, c.want) << c.requested;
  }

  // With nothing requested there is no name to quote, so the refusal speaks of all devices.
  sys.devices = {device("lo", {"127.0.0.1"}), device("v6", {"fe80::1"})};
  auto none = captureDevice("", sys);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no capture interface with private or link-local IPv4 address");

  // A failed listing is passed on word for word, even though a device was named; it must not turn
  // into a "not found".
  sys.listingError = "no permission to list";
  auto listing = captureDevice("lan0", sys);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().message, "no permission to list");
}

TEST(CapturePrivilege, ProbeOpensDevicesInOrderUntilOneOpens) {
  FakeCaptureSystem sys;
  sys.devices = {device("a", {}), device("b", {}), device("c", {})};
  // Device a refuses, b opens, and c is left alone, so two opens are recorded. The fake counts
  // refused attempts as well, which is what makes the order visible.
  sys.openErrors = {{"a", "a: permission denied"}};
  EXPECT_TRUE(probeCapturePrivilege(sys));
  ASSERT_EQ(sys.opens.size(), 2u);
  EXPECT_EQ(sys.opens[0].device, "a");
  EXPECT_EQ(sys.opens[1].device, "b");
  // The probe wants to know only whether opening works, so it asks for short packets, a short
  // timeout and no promiscuous mode.
  EXPECT_EQ(sys.opens[1].snapshotLength, 64);
  EXPECT_FALSE(sys.opens[1].promiscuous);
  EXPECT_EQ(sys.opens[1].timeout, 100ms);
  EXPECT_EQ(sys.openHandles, 0) << "the probe's handle is closed";

  FakeCaptureSystem denied;
  denied.devices = {device("a", {}), device("b", {})};
  denied.openErrors = {{"a", "x"}, {"b", "y"}};
  EXPECT_FALSE(probeCapturePrivilege(denied));
  // A negative answer needs every device to have refused, so both must have been tried.
  EXPECT_EQ(denied.opens.size(), 2u);

  FakeCaptureSystem unlisted;
  unlisted.listingError = "socket: operation not permitted";
  // A failed listing counts as no privilege instead of an error, and nothing is opened.
  EXPECT_FALSE(probeCapturePrivilege(unlisted));
  EXPECT_TRUE(unlisted.opens.empty());
}

// listings in the fake counts how often a probe really ran, which tells a remembered answer from a
// new one.
TEST(CapturePrivilege, KeepsAPositiveAnswerAndProbesANegativeOneAgain) {
  FakeCaptureSystem sys;
  sys.devices = {device("a", {})};
  sys.openErrors = {{"a", "denied"}};
  CapturePrivilege privilege;
  EXPECT_FALSE(privilege.available(sys));
  EXPECT_FALSE(privilege.available(sys));
  // Two negative answers took two probes. That lets a running process notice rights granted later
  // without a restart.
  EXPECT_EQ(sys.listings, 2);
  sys.openErrors.clear();  // rights granted
  EXPECT_TRUE(privilege.available(sys));
  EXPECT_EQ(sys.listings, 3);
  sys.openErrors = {{"a", "denied again"}};  // no longer asked
  EXPECT_TRUE(privilege.available(sys));
  EXPECT_TRUE(privilege.available(sys));
  // Still 3: after the first yes the devices are not asked again, even though a would now refuse.
  EXPECT_EQ(sys.listings, 3);
}

// Folder sources with only the given variables and account home.
platform::UserDirSources sources(std::map<std::string, std::string> env,
                                 std::string accountHome = {}) {
  platform::UserDirSources s;
  // env is captured by value, because the function's own parameter is gone when the returned
  // sources are used. A variable missing from the map reads as an empty string.
  s.env = [env](const char* name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  s.accountHome = [accountHome] { return accountHome; };
  return s;
}

TEST(CaptureOutput, FolderAndFallbacks) {
  TempDir dir;
  const std::string d = dir.path().string();
  struct Case {
    std::string name;
    platform::UserDirSources src;
    std::string want;
  };
  // The rows walk down the order of preference: an absolute XDG_CACHE_HOME, HOME, the account's
  // home, TMPDIR, and last /tmp. Homes get a .cache level in between; the cache variable and the
  // temporary folders do not. In the second row the relative path rel is skipped and HOME is used.
  const std::vector<Case> cases = {
      {"cache variable", sources({{"XDG_CACHE_HOME", d + "/xdg"}, {"HOME", d + "/home"}}),
       d + "/xdg/tessivar/captures"},
      {"relative cache variable is ignored",
       sources({{"XDG_CACHE_HOME", "rel"}, {"HOME", d + "/home"}}),
       d + "/home/.cache/tessivar/captures"},
      {"home", sources({{"HOME", d + "/home"}, {"TMPDIR", d + "/tmp"}}),
       d + "/home/.cache/tessivar/captures"},
      {"account home", sources({{"TMPDIR", d + "/tmp"}}, d + "/acct"),
       d + "/acct/.cache/tessivar/captures"},
      {"no home: TMPDIR", sources({{"TMPDIR", d + "/tmp"}}), d + "/tmp/tessivar/captures"},
      {"no home, no TMPDIR: /tmp", sources({}), "/tmp/tessivar/captures"},
  };
  for (const auto& c : cases) EXPECT_EQ(captureFolder(c.src), c.want) << c.name;
}

// The process's own folders: without $HOME (unset or empty) the captures go
// under $TMPDIR, then /tmp, never under the account's password entry.
TEST(CaptureOutput, WithoutHomeTmpdirThenTmpNotThePasswordEntry) {
  TempDir dir;
  const std::string tmp = (dir / "t").string();
  // XDG_CACHE_HOME would win over the other variables, so one set in the environment of the test
  // run has to be out of the way.
  test::ScopedEnv xdgCache("XDG_CACHE_HOME", nullptr);
  // The cast gives both elements the type const char*; a bare nullptr beside a string would leave
  // the list's type undeducible.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    test::ScopedEnv unset("HOME", home);
    {
      // The block ends this variable's scope before noTmpdir changes the same name, so the two
      // settings do not overlap.
      test::ScopedEnv tmpdir("TMPDIR", tmp.c_str());
      // Checked first, so that a wrong folder is never created.
      ASSERT_EQ(captureFolder(platform::processUserDirSources()), tmp + "/tessivar/captures");
      // Called without sources, it takes the process's own. It creates the folder it names, so the
      // environment has to be set up by now.
      auto path = captureOutputPath(protocol::nowLocal());
      ASSERT_TRUE(path) << path.error().message;
      EXPECT_EQ(fs::path(*path).parent_path().string(), tmp + "/tessivar/captures");
    }
    // Named only: the real /tmp is not touched here.
    test::ScopedEnv noTmpdir("TMPDIR", nullptr);
    EXPECT_EQ(captureFolder(platform::processUserDirSources()), "/tmp/tessivar/captures");
  }
  // TMPDIR is set here as well, so the result shows that HOME goes first once it has a value.
  test::ScopedEnv home("HOME", (dir / "home").c_str());
  test::ScopedEnv tmpdir("TMPDIR", tmp.c_str());
  EXPECT_EQ(captureFolder(platform::processUserDirSources()),
            (dir / "home").string() + "/.cache/tessivar/captures");
}

TEST(CaptureOutput, CreatesTheFolderPrunesItAndNamesTheFile) {
  TempDir dir;
  const std::string tmp = (dir / "t").string();
  // Not even the TMPDIR folder itself exists at this point, so the call has to make three levels,
  // each with mode 0700.
  auto src = sources({{"TMPDIR", tmp}});
  const std::string folder = tmp + "/tessivar/captures";
  const protocol::WallTime start = protocol::nowLocal();
  auto path = captureOutputPath(start, src);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(fs::path(*path).parent_path().string(), folder);
  // The name holds the start in UTC to the second and eight hex digits.
  EXPECT_TRUE(RE2::FullMatch(fs::path(*path).filename().string(),
                             R"(capture-\d{8}T\d{6}Z-[0-9a-f]{8}\.pcap)"));
  EXPECT_FALSE(fs::exists(*path)) << "only named, not created";
  for (const auto& p : {tmp, tmp + "/tessivar", folder}) EXPECT_EQ(fileMode(p), 0700) << p;

  // An old capture file goes at the next naming; two names differ.
  writeFile(fs::path(folder) / "old.pcap", "x");
  // One day past the limit of seven. The time comes from the file clock because last_write_time
  // takes no other.
  const auto old = fs::file_time_type::clock::now() - 8 * 24h;
  fs::last_write_time(fs::path(folder) / "old.pcap", old);
  // The start is the same as before, so it is the hex part that keeps the two names apart.
  auto second = captureOutputPath(start, src);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *path);
  EXPECT_FALSE(fs::exists(fs::path(folder) / "old.pcap"));

  // An existing folder keeps its mode.
  ::chmod(folder.c_str(), 0750);
  // The mode is applied when a folder is created. A mode that somebody set on an existing folder
  // is not overridden.
  ASSERT_TRUE(captureOutputPath(start, src));
  EXPECT_EQ(fileMode(folder), 0750);

  // A file where the folder should be is an error.
  TempDir other;
  writeFile(other / "tessivar", "not a folder");
  auto blocked = captureOutputPath(start, sources({{"TMPDIR", other.path().string()}}));
  ASSERT_FALSE(blocked);
  // The error names the level that failed, tessivar, and not the full captures path below it.
  EXPECT_EQ(blocked.error().message,
            "mkdir " + (other / "tessivar").string() + ": not a directory");
}

TEST(CaptureOutput, FileNameIsTheStartInUTC) {
  protocol::WallTime t;
  // The seconds count from the epoch in UTC, so the offset below must not move the name: 01:15:47Z
  // would be 20:15:47 on the day before in that zone.
  t.unixSeconds = 1797210947;  // 2026-12-14T01:15:47Z
  // One nanosecond short of the next second: the name still ends in 47, so the fraction is cut off
  // and not rounded.
  t.nanos = 999'999'999;
  t.offsetSeconds = -5 * 3600;  // written in another zone: the name is still UTC
  // Each byte gives two digits, so 0x0a keeps its leading zero.
  EXPECT_EQ(captureFileName(t, {0x0a, 0x1b, 0x2c, 0x3d}), "capture-20261214T011547Z-0a1b2c3d.pcap");
  // Bytes from 0x80 up must not be widened as negative numbers, which would print extra f digits.
  EXPECT_EQ(captureFileName(t, {0xff, 0x00, 0x80, 0x01}), "capture-20261214T011547Z-ff008001.pcap");
}

TEST(CaptureOutput, CaptureFileIsExclusiveAndPrivate) {
  TempDir dir;
  const std::string p = (dir / "c.pcap").string();
  // The caller owns the returned descriptor and closes it.
  auto fd = createCaptureFile(p);
  ASSERT_TRUE(fd) << fd.error().message;
  ::close(*fd);
  EXPECT_EQ(fileMode(p), 0600);
  // Creating refuses a name that exists, so a capture can neither overwrite an older file nor
  // write into one put there beforehand.
  auto again = createCaptureFile(p);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "open " + p + ": file exists");
}

// A sparse file of `size` bytes whose modification time is `age` ago.
void makeFile(const fs::path& p, int64_t size, std::chrono::seconds age,
              std::chrono::system_clock::time_point now) {
  { std::ofstream(p.string()); }
  // Growing an empty file writes no data, so cases of several hundred MiB stay quick and take
  // hardly any space where the file system supports sparse files.
  fs::resize_file(p, static_cast<uintmax_t>(size));
  const auto t = now - age;
  struct timeval tv[2];
  // Whole seconds are kept and the rest is dropped, so a file may come out up to a second older
  // than asked. The edge.pcap case stays a full minute below seven days and is not affected.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
  tv[0].tv_sec = tv[1].tv_sec = secs.count();
  tv[0].tv_usec = tv[1].tv_usec = 0;
  // A failed ASSERT returns from this helper alone; the calling test goes on.
  ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

// The set makes the comparison independent of the order in which the folder lists its entries.
std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(CapturePrune, AgeThenSize) {
  constexpr int64_t MiB = 1024 * 1024;
  // One clock reading serves both the files' ages and the prune call, so slow file creation cannot
  // push a file over a limit.
  const auto now = std::chrono::system_clock::now();
  struct File {
    std::string name;
    int64_t size;
    std::chrono::seconds age;
  };
  struct Case {
    std::string name;
    std::vector<File> files;
    std::set<std::string> remaining;
  };
  const auto day = std::chrono::seconds(24h);
  // Removal by size goes from the oldest on and stops once the total is at most 256 MiB. Four
  // files of 100 MiB make 400: without a it is 300, without b 200, so c and d stay. With d at 50
  // the total is 350, and dropping a leaves 250. Age goes first: the nine-day-old 300 MiB file is
  // removed before the sum is taken, so the other 200 MiB fit. The extension is compared by exact
  // case, and a file called just pcap has none.
  const std::vector<Case> cases = {
      {"older than seven days go, others stay",
       {{"old.pcap", 10, 8 * day},
        {"edge.pcap", 10, 7 * day - std::chrono::seconds(60)},
        {"new.pcap", 10, std::chrono::seconds(5)}},
       {"edge.pcap", "new.pcap"}},
      {"the oldest go while the total exceeds 256 MiB",
       {{"a.pcap", 100 * MiB, 3h},
        {"b.pcap", 100 * MiB, 2h},
        {"c.pcap", 100 * MiB, 1h},
        {"d.pcap", 100 * MiB, 30min}},
       {"c.pcap", "d.pcap"}},
      {"and stop as soon as it is under",
       {{"a.pcap", 100 * MiB, 3h},
        {"b.pcap", 100 * MiB, 2h},
        {"c.pcap", 100 * MiB, 1h},
        {"d.pcap", 50 * MiB, 30min}},
       {"b.pcap", "c.pcap", "d.pcap"}},
      {"exactly 256 MiB stays",
       {{"a.pcap", 128 * MiB, 2h}, {"b.pcap", 128 * MiB, 1h}},
       {"a.pcap", "b.pcap"}},
      {"one byte over removes the oldest",
       {{"a.pcap", 128 * MiB, 2h}, {"b.pcap", 128 * MiB + 1, 1h}},
       {"b.pcap"}},
      {"old files do not count towards the size",
       {{"old.pcap", 300 * MiB, 9 * day}, {"a.pcap", 200 * MiB, 1h}},
       {"a.pcap"}},
      {"only the exact extension counts",
       {{"x.PCAP", 300 * MiB, 9 * day},
        {"y.pcapng", 300 * MiB, 9 * day},
        {"z.pcap.gz", 300 * MiB, 9 * day},
        {"notes.txt", 1, 9 * day},
        {"pcap", 1, 9 * day},
        {"a.pcap", 10, 1h}},
       {"x.PCAP", "y.pcapng", "z.pcap.gz", "notes.txt", "pcap", "a.pcap"}},
  };
  for (const auto& c : cases) {
    // Names the row in failures, including those raised inside makeFile.
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& f : c.files) makeFile(dir / f.name, f.size, f.age, now);
    ASSERT_TRUE(pruneCaptureDirectory(dir.path().string(), now));
    EXPECT_EQ(namesIn(dir.path()), c.remaining);
  }
}

TEST(CapturePrune, SubFoldersAreNeverTouched) {
  const auto now = std::chrono::system_clock::now();
  TempDir dir;
  // A folder that carries the extension of a capture file and is old enough to go, so neither the
  // name nor the age is what spares it.
  fs::create_directory(dir / "old.pcap");
  makeFile(dir / "old.pcap" / "inner.pcap", 10, std::chrono::seconds(30 * 24h), now);
  // This comes after the inner file is made, because adding an entry sets the folder's
  // modification time to the present.
  fs::last_write_time(dir / "old.pcap", fs::file_time_type::clock::now() - 30 * 24h);
  ASSERT_TRUE(pruneCaptureDirectory(dir.path().string(), now));
  EXPECT_TRUE(fs::exists(dir / "old.pcap" / "inner.pcap"));
}

// Pruning does not create the folder or treat a missing one as empty; the caller has to make it
// first.
TEST(CapturePrune, MissingFolderIsAnError) {
  TempDir dir;
  const std::string missing = (dir / "nope").string();
  auto st = pruneCaptureDirectory(missing, std::chrono::system_clock::now());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "open " + missing + ": no such file or directory");
}

TEST(CapturePrune, UndeletableFileIsAnError) {
  // Permission bits do not stop root from deleting, so the expected failure would not occur.
  if (isRoot()) GTEST_SKIP() << "root deletes from read-only folders";
  const auto now = std::chrono::system_clock::now();
  TempDir dir;
  makeFile(dir / "old.pcap", 10, std::chrono::seconds(8 * 24h), now);
  ::chmod(dir.path().c_str(), 0500);
  // Deleting needs write permission on the folder and not on the file. The file therefore had to
  // be made before the folder lost that permission.
  auto st = pruneCaptureDirectory(dir.path().string(), now);
  ::chmod(dir.path().c_str(), 0700);
  // The folder's mode is restored ahead of this check, since a failed ASSERT leaves the test at
  // once and TempDir could then not remove the file.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "remove " + (dir / "old.pcap").string() + ": permission denied");
}

}  // namespace
}  // namespace tessivar
