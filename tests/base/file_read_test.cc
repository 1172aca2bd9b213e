#include "base/file_read.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "tests/support/support.h"

namespace tessivar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// readSmallFile on another thread, so that a call that blocks fails the test
// instead of hanging it: after `limit` the FIFO at `unblock` (if any) is
// opened for reading and writing, which lets a blocked open return.
Result<std::string> readWithin(const std::string& path, size_t maxBytes,
                               const std::string& unblock = {}) {
  auto pending = std::async(std::launch::async, [&] { return readSmallFile(path, maxBytes); });
  if (pending.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "readSmallFile(" << path << ") blocked";
    int fd = unblock.empty() ? -1 : ::open(unblock.c_str(), O_RDWR | O_NONBLOCK);
    auto r = pending.get();
    if (fd >= 0) ::close(fd);
    return r;
  }
  return pending.get();
}

TEST(ReadSmallFile, ReadsRegularFilesUpToTheLimitAndRefusesEverythingElse) {
  test::TempDir dir;
  const std::string regular = (dir / "pairing-code.json").string();
  test::writeFile(regular, R"({"pairingCode":"00412345"})");
  const std::string empty = (dir / "empty").string();
  test::writeFile(empty, "");
  const std::string over = (dir / "over").string();
  test::writeFile(over, std::string(65, 'x'));
  const std::string exact = (dir / "exact").string();
  test::writeFile(exact, std::string(64, 'y'));
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifoLink = (dir / "fifo-link").string();
  fs::create_symlink(fifo, fifoLink);
  const std::string fileLink = (dir / "file-link").string();
  fs::create_symlink(regular, fileLink);
  const std::string folder = (dir / "folder").string();
  fs::create_directory(folder);
  const std::string missing = (dir / "missing").string();

  struct Case {
    const char* what;
    std::string path;
    size_t maxBytes;
    std::string want;   // the bytes, when `error` is empty
    std::string error;  // the whole message
  } cases[] = {
      {"a regular file", regular, 64, R"({"pairingCode":"00412345"})", ""},
      {"an empty file", empty, 64, "", ""},
      {"an empty file with no room at all", empty, 0, "", ""},
      {"a file exactly at the limit", exact, 64, std::string(64, 'y'), ""},
      {"a file one byte over the limit", over, 64, "", "read " + over + ": larger than 64 bytes"},
      {"a link to a regular file", fileLink, 64, R"({"pairingCode":"00412345"})", ""},
      {"a FIFO with no writer", fifo, 64, "", "read " + fifo + ": not a regular file"},
      {"a link to a FIFO", fifoLink, 64, "", "read " + fifoLink + ": not a regular file"},
      {"a folder", folder, 64, "", "read " + folder + ": not a regular file"},
      {"a missing file", missing, 64, "", "open " + missing + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    auto got = readWithin(c.path, c.maxBytes, fifo);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().message;
      EXPECT_EQ(*got, c.want) << c.what;
    } else {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_EQ(got.error().message, c.error) << c.what;
    }
  }
}

// Files whose size the system does not report (those of /proc read as 0
// bytes long) are read as they come, and still cut off at the limit.
TEST(ReadSmallFile, AFileWithoutAKnownSizeIsBoundedWhileReading) {
  const std::string status = "/proc/self/status";
  if (!fs::exists(status)) GTEST_SKIP() << "no " << status << " here";
  auto whole = readWithin(status, 1 << 20);
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  EXPECT_NE(whole->find("Uid:"), std::string::npos);
  ASSERT_GT(whole->size(), 16u);
  auto cut = readWithin(status, 16);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message, "read " + status + ": larger than 16 bytes");
}

}  // namespace
}  // namespace tessivar
