#include <gtest/gtest.h>
#include <sys/stat.h>

#include "daemon/pairing/pairing.h"
#include "tests/support/support.h"

namespace tessivar {
namespace {

using test::fileMode;
using test::readFile;

// 2023-11-14T22:23:20.5Z written at +01:00.
const protocol::WallTime kExpiry{1'700'000'600, 500'000'000, 3600};
const std::string kFingerprint = "8f1c2a3b4d5e6f708192a3b4c5d6e7f8";

ino_t inodeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_ino;
}

TEST(PairingCodeFile, ContentIsTheIndentedRecordAndALineFeed) {
  test::TempDir dir;
  const auto path = dir / "pairing-code.json";
  ASSERT_TRUE(writePairingCodeFile(path, "00123456", kExpiry, kFingerprint, "192.0.2.10").ok());
  EXPECT_EQ(readFile(path),
            "{\n"
            "  \"pairingCode\": \"00123456\",\n"
            "  \"expiresAt\": \"2023-11-14T23:23:20.5+01:00\",\n"
            "  \"serverFingerprint\": \"8f1c2a3b4d5e6f708192a3b4c5d6e7f8\",\n"
            "  \"host\": \"192.0.2.10\"\n"
            "}\n");
}

TEST(PairingCodeFile, EmptyHostIsLeftOut) {
  test::TempDir dir;
  const auto path = dir / "pairing-code.json";
  const protocol::WallTime utc{1'700'000'600, 0, 0};
  ASSERT_TRUE(writePairingCodeFile(path, "98765432", utc, kFingerprint, "").ok());
  EXPECT_EQ(readFile(path),
            "{\n"
            "  \"pairingCode\": \"98765432\",\n"
            "  \"expiresAt\": \"2023-11-14T22:23:20Z\",\n"
            "  \"serverFingerprint\": \"8f1c2a3b4d5e6f708192a3b4c5d6e7f8\"\n"
            "}\n");
}

TEST(PairingCodeFile, NewFileGetsMode0600) {
  test::TempDir dir;
  const auto path = dir / "pairing-code.json";
  const mode_t old = ::umask(022);
  auto st = writePairingCodeFile(path, "00123456", kExpiry, kFingerprint, "");
  ::umask(old);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(fileMode(path), 0600);
}

TEST(PairingCodeFile, ExistingFileIsRewrittenInPlaceKeepingItsMode) {
  test::TempDir dir;
  const auto path = dir / "pairing-code.json";
  // The app created it first, longer than what follows, with its own mode.
  test::writeFile(path, std::string(4096, '#'));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const ino_t before = inodeOf(path);

  ASSERT_TRUE(writePairingCodeFile(path, "00123456", kExpiry, kFingerprint, "mac.local").ok());
  EXPECT_EQ(fileMode(path), 0640);
  EXPECT_EQ(inodeOf(path), before) << "rewritten in place, not replaced";
  const std::string content = readFile(path);
  EXPECT_EQ(content.find('#'), std::string::npos) << "old content truncated";
  EXPECT_EQ(content.back(), '\n');
  EXPECT_NE(content.find("\"host\": \"mac.local\""), std::string::npos);
}

TEST(PairingCodeFile, MissingDirectoryIsAnErrorAndIsNotCreated) {
  test::TempDir dir;
  const auto path = dir / "absent" / "pairing-code.json";
  auto st = writePairingCodeFile(path, "00123456", kExpiry, kFingerprint, "");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "open " + path.string() + ": no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(PairingCodeFile, EmptyPathWritesNothing) {
  test::TempDir dir;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto st = writePairingCodeFile("", "00123456", kExpiry, kFingerprint, "");
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(st.ok());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace tessivar
