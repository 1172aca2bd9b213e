#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/support.h"

namespace tessivar {
namespace {

namespace fs = std::filesystem;

TEST(WriteFileAtomic, NewFileGetsTheGivenModeAndAnExistingOneKeepsItsOwn) {
  test::TempDir dir;
  const auto path = dir / "state.json";
  ASSERT_TRUE(writeFileAtomic(path.string(), "one\n", 0640).ok());
  EXPECT_EQ(test::readFile(path), "one\n");
  EXPECT_EQ(test::fileMode(path), 0640);

  fs::permissions(path, fs::perms(0604));
  ASSERT_TRUE(writeFileAtomic(path.string(), "two\n", 0600).ok());
  EXPECT_EQ(test::readFile(path), "two\n");
  EXPECT_EQ(test::fileMode(path), 0604);

  // A relative path lands in the current folder.
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  Status rel = writeFileAtomic("relative.json", "three\n");
  fs::current_path(cwd);
  ASSERT_TRUE(rel.ok()) << rel.error().message;
  EXPECT_EQ(test::readFile(dir / "relative.json"), "three\n");
}

// A root run (the capture helper) writing into an ordinary user's folder must
// leave files that user's own run can read: an existing file keeps its owner,
// a new one takes the folder's.
TEST(WriteFileAtomic, RootRunLeavesFilesToTheFolderOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  test::TempDir dir;
  const uid_t user = 65534;  // nobody
  const gid_t group = 65534;
  ASSERT_EQ(::chown(dir.path().c_str(), user, group), 0);

  const auto fresh = dir / "peers.json";
  ASSERT_TRUE(writeFileAtomic(fresh.string(), "[]\n").ok());
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const auto kept = dir / "pairing-code.json";
  ASSERT_TRUE(writeFileAtomic(kept.string(), "{}\n").ok());
  ASSERT_EQ(::chown(kept.c_str(), 1234, 1234), 0);
  ASSERT_TRUE(writeFileAtomic(kept.string(), "{\"code\":1}\n").ok());
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);

  // A root-owned folder keeps new files root's.
  test::TempDir rootDir;
  ASSERT_TRUE(writeFileAtomic((rootDir / "x.json").string(), "x").ok());
  ASSERT_EQ(::stat((rootDir / "x.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST(WriteFileAtomic, FailureLeavesNothingBehind) {
  test::TempDir dir;
  Status st = writeFileAtomic((dir / "missing" / "state.json").string(), "x");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("no such file or directory"), std::string::npos)
      << st.error().message;

  // A directory in the way: the rename fails and the temporary file goes.
  fs::create_directory(dir / "busy");
  fs::create_directory(dir / "busy" / "inner");
  EXPECT_FALSE(writeFileAtomic((dir / "busy").string(), "x").ok());
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(fs::is_directory(dir / "busy" / "inner"));
}

}  // namespace
}  // namespace tessivar
