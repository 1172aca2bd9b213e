// The capture loop over scripted handles: the packet limit, the file written
// byte by byte, the summary, every refusal before the file exists, read
// errors and cancellation leaving the partial file, and waits bounded by
// the read wait and the deadline.
#include "daemon/capture/capture_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "daemon/capture/capture_limits.h"
#include "daemon/capture/pcap_file.h"
#include "tests/daemon/capture/fake_capture.h"
#include "tests/support/support.h"

namespace tessivar {
namespace {

using namespace test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The source port goes into both the UDP header and the queried name: 40000 asks for
// host40000.lan. Different ports therefore give different flows and DNS names, and ports with the
// same number of digits give frames of equal length.
Bytes dnsFrame(uint16_t sport) {
  return ether(0x0800, ipv4("192.168.1.20", "192.168.1.1", 17,
                            udp(sport, 53, dnsQuery({"host" + std::to_string(sport) + ".lan"}))));
}

// Starts with a loopback device and one with a private address, so a request that names no
// interface ends up on veth0. Tests change sys before calling run.
struct RunFixture {
  TempDir dir;
  FakeCaptureSystem sys;
  int pathCalls = 0;
  CancelSource cancel;

  RunFixture() { sys.devices = {device("lo", {"127.0.0.1"}), device("veth0", {"10.9.0.1"})}; }

  // The path callback ignores the start time and numbers its files, so the first capture goes to
  // c1.pcap. Its counter also shows whether runCapture got as far as asking for a path.
  Result<CaptureStartResult> run(CaptureStartRequest req) {
    return runCapture(cancel.token(), req, sys, [this](const protocol::WallTime&) {
      ++pathCalls;
      return Result<std::string>((dir / ("c" + std::to_string(pathCalls) + ".pcap")).string());
    });
  }
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out.insert(e.path().filename());
    return out;
  }
};

Bytes fileBytes(const fs::path& p) {
  std::string s = readFile(p);
  return Bytes(s.begin(), s.end());
}

TEST(CaptureRun, StopsAtThePacketLimitAndWritesEveryRecord) {
  RunFixture f;
  std::vector<Bytes> frames;
  for (uint16_t i = 0; i < 5; ++i) frames.push_back(dnsFrame(static_cast<uint16_t>(40000 + i)));
  // The second argument is the length on the wire, larger than the frame captured here. It shows
  // up in the record headers, while the reported byte total counts captured bytes.
  for (const auto& fr : frames) f.sys.script.push_back(packetStep(fr, 1500));
  auto r = f.run({.interface = "",
                  .bpf = "",
                  .durationSeconds = 30,
                  .snapshotLength = 65535,
                  .maxPackets = 3});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->available);
  EXPECT_EQ(r->interface, "veth0");
  EXPECT_EQ(r->packets, 3);
  const int64_t each = static_cast<int64_t>(frames[0].size());
  EXPECT_EQ(r->bytes, 3 * each);
  EXPECT_EQ(r->path, (f.dir / "c1.pcap").string());
  EXPECT_FALSE(r->completedAt < r->startedAt);
  EXPECT_GE(r->durationSeconds, 0.0);
  EXPECT_LT(r->durationSeconds, 5.0);

  ASSERT_EQ(f.sys.opens.size(), 1u);
  EXPECT_EQ(f.sys.opens[0].device, "veth0");
  // The requested 65535 is lowered to 4096 before the device is opened, and the file header must
  // carry the same value.
  EXPECT_EQ(f.sys.opens[0].snapshotLength, 4096);
  EXPECT_TRUE(f.sys.opens[0].promiscuous);
  EXPECT_EQ(f.sys.opens[0].timeout, 500ms);
  EXPECT_EQ(f.sys.openHandles, 0) << "the handle is closed";

  Bytes want = pcapGlobalHeader(4096, 1);
  for (int i = 0; i < 3; ++i) {
    const uint32_t sec = 1765000000 + i, usec = 1000 * i, len = static_cast<uint32_t>(each);
    // Each record starts with four little-endian 32-bit words: seconds, microseconds, captured
    // length and wire length. 1500 is 0x5DC, so it is written as DC 05 00 00.
    for (uint32_t v : {sec, usec, len, 1500u}) {
      for (int b = 0; b < 4; ++b) want.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    append(want, frames[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(fileBytes(r->path), want);

  ASSERT_TRUE(r->summary.has_value());
  const auto& s = *r->summary;
  EXPECT_EQ(s["protocols"].dump(), R"({"dns":3})");
  EXPECT_EQ(s["dnsQueries"].size(), 3u);
  EXPECT_EQ(s["flows"].size(), 3u);
  EXPECT_EQ(s["topTalkers"][0]["packets"], 3);
}

// With an empty script only the deadline can end the run. The requested snapshot length of 0 is
// raised to 128, which the file header shows.
TEST(CaptureRun, NoPacketGivesAHeaderOnlyFileAndNoSummary) {
  RunFixture f;
  f.sys.linkType = 12;  // raw IP: the file says 101
  auto r = f.run({.durationSeconds = 1, .snapshotLength = 0});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->packets, 0);
  EXPECT_EQ(r->bytes, 0);
  EXPECT_FALSE(r->summary.has_value());
  EXPECT_GE(r->durationSeconds, 1.0);
  EXPECT_EQ(fileBytes(r->path), pcapGlobalHeader(128, 101));
  EXPECT_EQ(r->toJSON().count("summary"), 0u);
  // Every wait is bounded by the read wait and by what is left of the second.
  ASSERT_FALSE(f.sys.waits.empty());
  // Waits must stay above zero, so the loop has to notice the deadline before it waits again.
  for (auto w : f.sys.waits) {
    EXPECT_LE(w, 500ms);
    EXPECT_GT(w, 0ms);
  }
}

TEST(CaptureRun, RefusalsLeaveNoFile) {
  // The opened field tells whether the device was reached. Choosing an interface fails before any
  // open, a failed open still counts as one attempt, and filters are refused after the open.
  struct Case {
    std::string name;
    CaptureStartRequest req;
    std::function<void(FakeCaptureSystem&)> setup;
    std::string error;
    bool opened;
  };
  const std::string filter1024(1024, ' ');
  // 1021 spaces and the 4 characters of "udp " make 1025. Trimmed, the filter would be 3
  // characters, so the refusal shows that the limit applies to the text as given.
  const std::string filter1025 = std::string(1021, ' ') + "udp ";
  const std::vector<Case> cases = {
      {"loopback",
       {.interface = "lo"},
       nullptr,
       "capture interface \"lo\" has no private or link-local IPv4 address",
       false},
      {"unknown",
       {.interface = "wlan\t9"},
       nullptr,
       "capture interface \"wlan\\t9\" not found",
       false},
      {"listing fails",
       {},
       [](FakeCaptureSystem& s) { s.listingError = "listing broke"; },
       "listing broke",
       false},
      {"no device qualifies",
       {},
       [](FakeCaptureSystem& s) { s.devices = {device("lo", {"127.0.0.1"})}; },
       "no capture interface with private or link-local IPv4 address",
       false},
      {"open fails",
       {},
       [](FakeCaptureSystem& s) {
         s.openErrors = {{"veth0",
                          "veth0: You don't have permission to capture on that device "
                          "(socket: Operation not permitted)"}};
       },
       "capture requires elevated privileges (BPF access): veth0: You don't have permission to "
       "capture on that device (socket: Operation not permitted)",
       true},
      {"filter of 1025 bytes", {.bpf = filter1025}, nullptr, "BPF filter too long", true},
      {"filter does not compile",
       {.bpf = "tcp port nonsense"},
       [](FakeCaptureSystem& s) { s.filterError = "can't parse filter expression: syntax error"; },
       "can't parse filter expression: syntax error",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f;
    if (c.setup) c.setup(f.sys);
    auto r = f.run(c.req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    // No path was requested, so the empty directory means the refusal came before file creation,
    // not that creation failed.
    EXPECT_EQ(f.pathCalls, 0);
    EXPECT_TRUE(f.files().empty());
    EXPECT_EQ(f.sys.opens.size(), c.opened ? 1u : 0u);
    EXPECT_EQ(f.sys.openHandles, 0);
  }

  // 1024 bytes are compiled and installed as they are.
  RunFixture ok;
  ok.sys.script.push_back(packetStep(dnsFrame(1)));
  auto r = ok.run({.bpf = filter1024, .maxPackets = 1});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(ok.sys.filters, std::vector<std::string>{filter1024});
}

TEST(CaptureRun, OpenErrorKeepsTheCause) {
  RunFixture f;
  f.sys.openErrors = {{"veth0", "denied"}};
  auto r = f.run({});
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().cause, nullptr);
  EXPECT_EQ(r.error().root().message, "denied");
}

TEST(CaptureRun, FileAndPathErrorsEndTheCall) {
  RunFixture f;
  auto r = runCapture(f.cancel.token(), {}, f.sys, [](const protocol::WallTime&) {
    return Result<std::string>(Error("mkdir /x: permission denied"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "mkdir /x: permission denied");

  // The empty file takes the name before the run, which must then refuse it instead of truncating
  // or appending to it.
  writeFile(f.dir / "taken.pcap", "");
  auto taken = runCapture(f.cancel.token(), {}, f.sys, [&](const protocol::WallTime&) {
    return Result<std::string>((f.dir / "taken.pcap").string());
  });
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "open " + (f.dir / "taken.pcap").string() + ": file exists");
}

TEST(CaptureRun, ReadErrorEndsTheCallAndKeepsThePartialFile) {
  RunFixture f;
  const Bytes fr = dnsFrame(7);
  f.sys.script = {packetStep(fr), timeoutStep(), packetStep(fr),
                  errorStep("The interface went down")};
  auto r = f.run({.durationSeconds = 30});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The interface went down");
  // The size is 24 bytes of file header plus 16 bytes of record header before each frame. The
  // timeout between the two packets adds nothing.
  EXPECT_EQ(fs::file_size(f.dir / "c1.pcap"), 24 + 2 * (16 + fr.size()));
}

TEST(CaptureRun, CancellationEndsTheWaitAtOnce) {
  RunFixture f;
  const Bytes fr = dnsFrame(9);
  f.sys.script = {packetStep(fr)};
  // After the script the handle waits only for a wake-up (up to 10 s): the
  // call ends early only if cancelling wakes it.
  f.sys.waitOnlyForWake = true;
  // Declared outside the callback so that it can be joined after run returns. The callback must
  // start it only once, since assigning to a std::thread that is still joinable ends the process.
  std::thread canceller;
  f.sys.onIdle = [&] { canceller = std::thread([&] { f.cancel.cancel(); }); };
  auto started = std::chrono::steady_clock::now();
  auto r = f.run({.durationSeconds = 60});
  const auto took = std::chrono::steady_clock::now() - started;
  // Joins before the first ASSERT, because leaving the test with the thread still joinable would
  // terminate the program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "context canceled");
  EXPECT_GE(f.sys.wakes, 1);
  EXPECT_LT(took, 9s) << "the wait was not woken";
  EXPECT_EQ(fs::file_size(f.dir / "c1.pcap"), 24 + 16 + fr.size());
}

// Cancellation is seen after the file is created but before a packet is stored, so the scripted
// frame is not written and 24 bytes remain.
TEST(CaptureRun, AlreadyCancelledCallWritesTheHeaderOnly) {
  RunFixture f;
  f.sys.script = {packetStep(dnsFrame(1))};
  f.cancel.cancel();
  auto r = f.run({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "context canceled");
  EXPECT_EQ(fs::file_size(f.dir / "c1.pcap"), 24u);
}

TEST(CaptureRun, CancelledMidScript) {
  RunFixture f;
  const Bytes fr = dnsFrame(3);
  // The third step cancels between packets: the two before it are kept, the one after it is not
  // written.
  f.sys.script = {packetStep(fr), packetStep(fr), actionStep([&] { f.cancel.cancel(); }),
                  packetStep(fr)};
  auto r = f.run({.durationSeconds = 30});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "context canceled");
  EXPECT_EQ(fs::file_size(f.dir / "c1.pcap"), 24 + 2 * (16 + fr.size()));
}

TEST(CaptureRun, ResultJSON) {
  protocol::WallTime start = protocol::nowLocal();
  // No end time is passed in, so captureResult sets completedAt itself. Passing no summary leaves
  // that key out of the JSON.
  auto r = captureResult(true, "veth0", "/c/x.pcap", 2, 180, start, std::nullopt);
  auto j = r.toJSON();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"available", "interface", "path", "packets", "bytes",
                                            "startedAt", "completedAt", "durationSeconds"}));
  EXPECT_EQ(j["startedAt"], protocol::formatRFC3339Nano(start));
  // Subtracting as integers keeps the nanoseconds, which a double holding seconds since 1970 would
  // lose. The nanosecond difference may be negative: 1 s and -900,000,000 ns give 100,000,000 ns,
  // or 0.1 s.
  const double want =
      static_cast<double>((r.completedAt.unixSeconds - start.unixSeconds) * 1'000'000'000LL +
                          (r.completedAt.nanos - start.nanos)) /
      1e9;
  EXPECT_DOUBLE_EQ(r.durationSeconds, want);
}

}  // namespace
}  // namespace tessivar
