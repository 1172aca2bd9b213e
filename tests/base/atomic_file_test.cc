#include "base/atomic_file.h"

#include <gtest/gtest.h>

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
