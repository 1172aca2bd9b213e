#include "daemon/pairing/peer_store.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/support.h"

namespace tessivar {
namespace {

using protocol::WallTime;
using test::TempDir;
namespace fs = std::filesystem;

constexpr char kKeyA[] = "hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=";
constexpr char kKeyB[] = "3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=";

std::unique_ptr<PeerStore> mustLoad(const fs::path& path) {
  auto s = loadPeerStore(path.string());
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message);
  return s.ok() ? std::move(s).value() : nullptr;
}

// +02:00 with a fraction, -05:00 on a whole second.
const WallTime kSpring{1743500000, 123450000, 2 * 3600};
const WallTime kWinter{1733000000, 0, -5 * 3600};

TEST(PeerStore, WritesTheDocumentByteForByte) {
  TempDir dir;
  auto store = mustLoad(dir / "peers.json");
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->put("bbbb", "", kKeyB, kWinter).ok());
  ASSERT_TRUE(store->put("aaaa", "Jane's <phone> & co", kKeyA, kSpring).ok());
  EXPECT_EQ(test::readFile(dir / "peers.json"),
            "{\n"
            "  \"peers\": {\n"
            "    \"aaaa\": {\n"
            "      \"id\": \"aaaa\",\n"
            "      \"name\": \"Jane's \\u003cphone\\u003e \\u0026 co\",\n"
            "      \"publicKey\": \"hSDwCYkwp1R0i33ctD73Wg2/Og0mOBr066SpjqqbTmo=\",\n"
            "      \"createdAt\": \"2025-04-01T11:33:20.12345+02:00\"\n"
            "    },\n"
            "    \"bbbb\": {\n"
            "      \"id\": \"bbbb\",\n"
            "      \"publicKey\": \"3p7bfXt9wbTTW2HC7OQ1Nz+DQ8hbeGdNrfx+FG+IK08=\",\n"
            "      \"createdAt\": \"2024-11-30T15:53:20-05:00\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(test::fileMode(dir / "peers.json"), 0600);

  // Revoking every peer leaves the key with an empty object on its line.
  ASSERT_TRUE(store->remove("aaaa").ok());
  ASSERT_TRUE(store->remove("bbbb").ok());
  EXPECT_EQ(test::readFile(dir / "peers.json"), "{\n  \"peers\": {}\n}\n");
}

TEST(PeerStore, EmptyDocumentsLoadAsAnEmptyStore) {
  for (const char* content : {"", "{}", "{\"peers\":null}", "null", " {\"other\": [1, 2]} \n"}) {
    TempDir dir;
    test::writeFile(dir / "peers.json", content);
    auto store = mustLoad(dir / "peers.json");
    ASSERT_TRUE(store) << content;
    EXPECT_EQ(store->count(), 0u) << content;
    EXPECT_TRUE(store->list().empty());
  }
  TempDir dir;
  auto missing = mustLoad(dir / "peers.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->count(), 0u);
  EXPECT_FALSE(fs::exists(dir / "peers.json")) << "loading alone writes nothing";
}

TEST(PeerStore, RefusesDocumentsThatAreNotAPeerStore) {
  for (const char* content :
       {" \n", "{", "[]", "{\"peers\": []}", "{\"peers\": {\"a\": 5}}",
        "{\"peers\": {\"a\": {\"createdAt\": \"yesterday\"}}}",
        "{\"peers\": {\"a\": {\"createdAt\": 5}}}", "{\"peers\": {\"a\": {\"id\": 7}}}"}) {
    TempDir dir;
    test::writeFile(dir / "peers.json", content);
    EXPECT_FALSE(loadPeerStore((dir / "peers.json").string()).ok()) << content;
  }
  TempDir dir;
  fs::create_directory(dir / "peers.json");
  EXPECT_FALSE(loadPeerStore((dir / "peers.json").string()).ok()) << "a read error is not absence";
}

TEST(PeerStore, ReadsKeysWithoutRegardToCaseAndKeepsTheWrittenOffset) {
  TempDir dir;
  test::writeFile(dir / "peers.json",
                  R"({"PEERS": {"k1": {"ID": "stored-id", "Name": "old phone", "PUBLICKEY": "pk",
                     "createdAt": "2025-03-01T10:00:00.5+01:00", "extra": {"x": 1}}}, "other": 1})");
  auto store = mustLoad(dir / "peers.json");
  ASSERT_TRUE(store);
  auto p = store->get("k1");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->id, "stored-id") << "the record's id is returned as stored";
  EXPECT_EQ(p->name, "old phone");
  EXPECT_EQ(p->publicKey, "pk");
  EXPECT_EQ(p->createdAt, (WallTime{1740819600, 500000000, 3600}));
  EXPECT_FALSE(store->get("stored-id").has_value()) << "lookups go by the map key";

  ASSERT_TRUE(store->remove("absent").ok());
  EXPECT_EQ(test::readFile(dir / "peers.json"),
            "{\n  \"peers\": {\n    \"k1\": {\n      \"id\": \"stored-id\",\n"
            "      \"name\": \"old phone\",\n      \"publicKey\": \"pk\",\n"
            "      \"createdAt\": \"2025-03-01T10:00:00.5+01:00\"\n    }\n  }\n}\n");
}

TEST(PeerStore, PutReplacesTheRecordOfAnExistingIdentifier) {
  TempDir dir;
  auto store = mustLoad(dir / "peers.json");
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->put("aaaa", "first", kKeyA, kWinter).ok());
  ASSERT_TRUE(store->put("aaaa", "", kKeyA, kSpring).ok());
  EXPECT_EQ(store->count(), 1u);
  EXPECT_EQ(store->get("aaaa")->name, "");
  EXPECT_EQ(store->get("aaaa")->createdAt, kSpring);

  auto reloaded = mustLoad(dir / "peers.json");
  ASSERT_TRUE(reloaded);
  ASSERT_EQ(reloaded->count(), 1u);
  EXPECT_EQ(reloaded->get("aaaa")->createdAt, kSpring);
  EXPECT_EQ(reloaded->get("aaaa")->name, "");
}

TEST(PeerStore, DeleteOfAnAbsentIdentifierStillRewritesTheFile) {
  TempDir dir;
  test::writeFile(dir / "peers.json", "{\"peers\":{},\"stale\":true}");
  auto store = mustLoad(dir / "peers.json");
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->remove("nobody").ok());
  EXPECT_EQ(test::readFile(dir / "peers.json"), "{\n  \"peers\": {}\n}\n");

  TempDir fresh;
  auto empty = mustLoad(fresh / "peers.json");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->remove("nobody").ok());
  EXPECT_EQ(test::readFile(fresh / "peers.json"), "{\n  \"peers\": {}\n}\n");
  EXPECT_EQ(test::fileMode(fresh / "peers.json"), 0600);
}

TEST(PeerStore, ListsOldestFirst) {
  TempDir dir;
  auto store = mustLoad(dir / "peers.json");
  ASSERT_TRUE(store);
  // Identifier order, insertion order and age all differ; an earlier moment
  // written with a later-looking local clock still sorts first.
  ASSERT_TRUE(store->put("a-middle", "", kKeyA, WallTime{1700000000, 5, 0}).ok());
  ASSERT_TRUE(store->put("b-newest", "", kKeyA, WallTime{1700000000, 6, -10 * 3600}).ok());
  ASSERT_TRUE(store->put("c-oldest", "", kKeyA, WallTime{1699999999, 999999999, 14 * 3600}).ok());
  std::vector<std::string> ids;
  for (const auto& p : store->list()) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c-oldest", "a-middle", "b-newest"}));
}

TEST(PeerStore, RewriteKeepsTheFileModeAndAsRootItsOwner) {
  TempDir dir;
  const auto path = dir / "peers.json";
  test::writeFile(path, "{}", 0640);
  const bool root = test::isRoot();
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
  }
  auto store = mustLoad(path);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->put("aaaa", "", kKeyA, kSpring).ok());
  EXPECT_EQ(test::fileMode(path), 0640);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  if (root) {
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
  }
  // Nothing but the file is left in the folder.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(PeerStore, ConcurrentChangesLeaveAFileThatMatchesTheStore) {
  TempDir dir;
  auto store = mustLoad(dir / "peers.json");
  ASSERT_TRUE(store);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        std::string id = "p" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(store->put(id, id, kKeyA, WallTime{1700000000 + t * 100 + i, 0, 0}).ok());
        if (i % 3 == 0) {
          EXPECT_TRUE(store->remove(id).ok());
        }
        (void)store->list();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto reloaded = mustLoad(dir / "peers.json");
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->count(), store->count());
  EXPECT_EQ(store->count(), 4u * 6u);
  auto a = store->list(), b = reloaded->list();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].id, b[i].id);
}

// Runs `body` in a forked child with its own mount namespace; the child's
// findings (empty when all held) come back through a pipe.
std::string runInPrivateMountNamespace(const std::function<std::string()>& body) {
  return test::reportFromChild([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("private mount namespace: ") + std::strerror(errno);
    }
    return body();
  });
}

// Fills the file system that holds `dir` until a write fails.
void fillUp(const fs::path& dir) {
  int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string block(1024, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  while (::write(fd, block.data(), 1) > 0) {  // any last bytes
  }
  ::close(fd);
}

TEST(PeerStore, AFailedWriteKeepsThePreviousFileAndTheChangeInMemory) {
  if (!test::isRoot())
    GTEST_SKIP() << "needs root to mount a small tmpfs in a private mount namespace";
  TempDir dir;
  const fs::path mnt = dir / "small";
  fs::create_directory(mnt);
  std::string report = runInPrivateMountNamespace([&]() -> std::string {
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0) {
      return std::string("mount tmpfs: ") + std::strerror(errno);
    }
    const fs::path path = mnt / "peers.json";
    auto loaded = loadPeerStore(path.string());
    if (!loaded) return "load: " + loaded.error().message;
    auto& store = *loaded;
    if (auto st = store->put("aaaa", "kept", kKeyA, kSpring); !st)
      return "first put: " + st.error().message;
    const std::string before = test::readFile(path);

    fillUp(mnt);
    std::string bigName(8192, 'n');  // more than any scrap of space left
    Status failed = store->put("bbbb", bigName, kKeyB, kWinter);
    std::string problems;
    if (failed.ok())
      problems += "put on a full file system reported success; ";
    else if (failed.error().message.find("no space left on device") == std::string::npos)
      problems += "unexpected error: " + failed.error().message + "; ";
    if (test::readFile(path) != before) problems += "peers.json changed after the failed write; ";
    if (!store->get("bbbb")) problems += "the in-memory change was lost; ";
    for (const auto& e : fs::directory_iterator(mnt)) {
      auto name = e.path().filename().string();
      if (name != "peers.json" && name != "filler") problems += "left behind: " + name + "; ";
    }

    fs::remove(mnt / "filler");
    if (auto st = store->put("cccc", "", kKeyA, kWinter); !st) {
      problems += "put after freeing space: " + st.error().message + "; ";
    }
    auto reloaded = loadPeerStore(path.string());
    if (!reloaded || (*reloaded)->count() != 3)
      problems += "reload after recovery did not give 3 peers; ";
    return problems;
  });
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace tessivar
