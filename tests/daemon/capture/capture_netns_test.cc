// The capture build for real, inside a namespace LAN: a paired tessivarctl
// asks the daemon (run with -allow-capture) for captures on its veth while
// the test sends DNS queries to a small responder, TCP requests and pings
// across it. The file is checked byte by byte and by tshark/capinfos as an
// independent reader; the summary against what was sent. Then the refusals,
// a capture with nothing to see, cancellation by closing the connection,
// the build run as an unprivileged user with and without file
// capabilities, and the ordinary build.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "daemon/capture/pcap_file.h"
#include "protocol/rfc3339.h"
#include "protocol/wire_json.h"
#include "tests/daemon/capture/packet_builder.h"
#include "tests/support/build_paths.h"
#include "tests/support/daemon.h"
#include "tests/support/netns.h"
#include "tests/support/peer_client.h"
#include "tests/support/tcp_services.h"

namespace tessivar::test {
namespace {

namespace fs = std::filesystem;
using protocol::JSON;

// The fixture's options start this binary; the last test clears the path again to get the other
// build.
const std::string kPCAPDaemon = tessivar::test::captureDaemonBinary();

// Splits on newlines and drops empty lines, so the size of the result counts lines that hold text:
// "1\n2\n" gives 2 and empty output gives 0. tsharkCount relies on that.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty()) out.push_back(l);
  }
  return out;
}

// tessivarctl with its own state folder, run inside a namespace.
class Ctl {
 public:
  // Keeps only a reference, so the namespace must outlive this object. In the tests the fixture
  // owns it.
  explicit Ctl(const Netns& ns) : ns_(ns) {}
  // Runs the command to its end. Use spawn when the test has to act while the command is still
  // going.
  RunResult operator()(const std::vector<std::string>& args) const {
    return run(ns_.wrap(argv(args)));
  }
  std::unique_ptr<Process> spawn(const std::vector<std::string>& args) const {
    return ns_.spawn(argv(args));
  }
  // Goes first in each test that talks to the daemon: later calls on this object pass the same
  // --state folder. The port and the pairing code are read from the daemon, which must be ready by
  // then.
  RunResult pair(const Daemon& d) const {
    return (*this)({"pair", d.host() + ":" + std::to_string(d.port()), pairingCodeOf(d)});
  }
  // A non-zero exit or unparsable output is recorded as a failure without stopping the test; the
  // caller then gets a default JSON value.
  JSON json(const std::vector<std::string>& args) const {
    auto r = (*this)(args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto j = protocol::parseJSON(r.out);
    EXPECT_TRUE(j) << r.out;
    return j ? *j : JSON();
  }

 private:
  std::vector<std::string> argv(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {tessivar::test::ctlBinary(), "--state", state_.path().string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  const Netns& ns_;
  TempDir state_;
};

// Answers every DNS query on UDP port 53 with one A record, from a socket
// made inside a namespace.
class DNSResponder {
 public:
  DNSResponder(const Netns& ns, const std::string& addr, const std::string& answer) {
    // A socket stays in the namespace where it was created, so only its creation and bind have to
    // happen in there. The serving thread can then use it without entering the namespace.
    runInNetns(ns.name(), [&] {
      fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(53);
      inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        throw std::runtime_error("bind dns responder");
      }
    });
    inet_pton(AF_INET, answer.c_str(), answer_);
    // Started last, because serve() reads fd_ at once and answer_ with the first query.
    thread_ = std::thread([this] { serve(); });
  }
  ~DNSResponder() {
    // The flag is set before the join, and the poll timeout in serve() bounds the wait to about
    // 100 ms even if nothing else wakes the thread. Closing comes after the join, so the thread
    // never polls a descriptor number that has been given away again.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int answered() const { return answered_.load(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // Both a timeout and an error lead back to the check of stop_.
      if (::poll(&p, 1, 100) <= 0) continue;
      uint8_t buf[512];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      // A DNS header is 12 bytes long. Anything shorter has no room for the fixed offsets patched
      // below.
      if (n < 12) continue;
      // The reply starts as a copy of the query, which keeps its id and question as the client
      // sent them. Only the flags and the answer count change, then one record is appended.
      Bytes reply(buf, buf + n);
      // Flags 0x8180: a response, recursion desired and available, no error.
      reply[2] = 0x81;
      reply[3] = 0x80;
      reply[7] = 1;  // one answer
      // C0 0C is a compression pointer to offset 12, where the question's name begins. Then come
      // type A, class IN, a TTL of 60 seconds and a data length of 4, followed by the address. The
      // record lands right behind the copied bytes, which fits a query that ends with its
      // question.
      append(reply, {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4});
      reply.insert(reply.end(), answer_, answer_ + 4);
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
      ++answered_;
    }
  }
  int fd_ = -1;
  uint8_t answer_[4] = {};
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// Waits for a datagram on `fd` up to 3 s.
bool readable(int fd) {
  // False means a timeout or a poll error. An error or hang-up on the socket also counts as
  // readable, so callers must check what their read returns.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 3000) == 1;
}

// Every count starts at zero, so a test sets only the kinds of traffic it wants. Each name becomes
// one DNS query, sent in the order given.
struct Traffic {
  std::vector<std::string> names;
  int tcpRequests = 0;
  int pings = 0;
  int udp6 = 0;
};

// Sends `t` from inside `ns` towards `peer` (IPv4) / `peer6`, each exchange
// waiting for its answer.
void sendTraffic(const Netns& ns, const std::string& peer, const std::string& peer6, int tcpPort,
                 const Traffic& t) {
  runInNetns(ns.name(), [&] {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, peer.c_str(), &to.sin_addr);
    for (const auto& name : t.names) {
      // A new socket per name brings a new ephemeral source port, so every query forms a flow of
      // its own. The flow checks in the first test count on one packet per flow.
      int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      to.sin_port = htons(53);
      Bytes q = dnsQuery({name});
      ::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      if (!readable(fd)) ADD_FAILURE() << "no DNS answer for " << name;
      ::close(fd);
    }
    for (int i = 0; i < t.tcpRequests; ++i) {
      // One connection per request, so two requests appear as two flows towards the web port.
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      to.sin_port = htons(static_cast<uint16_t>(tcpPort));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ADD_FAILURE() << "tcp connect";
      }
      const std::string req = "GET / HTTP/1.0\r\n\r\n";
      [[maybe_unused]] auto w = ::write(fd, req.data(), req.size());
      // The service answers, then waits for this side to close.
      std::string got;
      char buf[256];
      // Stops at the end of the known answer instead of at end of file. The service keeps the
      // connection open until this side closes, so waiting for the end would cost the full 3 s of
      // readable(). The answer may arrive in pieces, hence the search over all that was read so
      // far.
      while (got.find("\r\n\r\nok") == std::string::npos && readable(fd)) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      if (got.find("200 OK") == std::string::npos) ADD_FAILURE() << "no web answer";
      ::close(fd);
    }
    // Raw sockets need privilege, which the fixture's root check covers. One socket serves all
    // pings.
    int icmp = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    for (int i = 0; i < t.pings; ++i) {
      // Type 8 (echo request), code 0, a zero checksum for now, id 0x1234, then the sequence
      // number i + 1 and eight zero bytes of data.
      uint8_t echo[16] = {8, 0, 0, 0, 0x12, 0x34, 0, static_cast<uint8_t>(i + 1)};
      uint32_t sum = 0;
      // Internet checksum over big-endian 16-bit words, with the checksum field still zero. For
      // the first ping 0x0800 + 0x1234 + 0x0001 = 0x1A35; there is no carry to fold, and the
      // complement 0xE5CA is stored as E5 CA.
      for (size_t k = 0; k < sizeof echo; k += 2) sum += (echo[k] << 8) | echo[k + 1];
      while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
      echo[2] = static_cast<uint8_t>(~sum >> 8);
      echo[3] = static_cast<uint8_t>(~sum);
      to.sin_port = 0;
      ::sendto(icmp, echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      // The raw socket also sees the request go out; read until the reply.
      uint8_t in[128];
      bool replied = false;
      while (!replied && readable(icmp)) {
        ssize_t n = ::recv(icmp, in, sizeof in, 0);
        // An IPv4 raw socket delivers the IP header too, 20 bytes without options. So byte 20 is
        // the ICMP type (0 for a reply), byte 27 the low byte of the sequence number, and 28 bytes
        // the least that holds both headers. A reply to an earlier ping fails the sequence check
        // and is skipped.
        replied = n >= 28 && in[20] == 0 && in[27] == i + 1;
      }
      if (!replied) ADD_FAILURE() << "no echo reply " << i;
    }
    ::close(icmp);
    sockaddr_in6 to6{};
    to6.sin6_family = AF_INET6;
    to6.sin6_port = htons(9999);
    inet_pton(AF_INET6, peer6.c_str(), &to6.sin6_addr);
    // Sent without waiting for an answer: nothing in this fixture listens on port 9999. The
    // summary checks find these datagrams by that port.
    for (int i = 0; i < t.udp6; ++i) {
      int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ::sendto(fd, "hello", 5, 0, reinterpret_cast<sockaddr*>(&to6), sizeof to6);
      ::close(fd);
    }
  });
}

std::set<std::string> pcapFiles(const fs::path& folder) {
  std::set<std::string> out;
  // With the error code a folder that does not exist yet gives an empty set instead of an
  // exception. That is the normal state before the first capture.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().string());
  return out;
}

// Polls until a new capture file appears in `folder` (the capture has its
// handle open once the file exists).
std::string waitForNewFile(const fs::path& folder, const std::set<std::string>& before) {
  // The caller takes `before` ahead of starting the capture; taken later, it could already hold
  // the new file and the wait would run out. After 15 s the result is an empty string, which
  // callers assert against.
  for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;) {
    for (const auto& f : pcapFiles(folder)) {
      if (!before.count(f)) return f;
    }
    std::this_thread::sleep_for(5ms);
  }
  return {};
}

// How many frames of `file` match a display filter, by tshark.
int tsharkCount(const std::string& file, const std::string& filter) {
  // Prints one frame number per matching frame, so the number of lines is the number of frames.
  auto r = run({"tshark", "-r", file, "-Y", filter, "-T", "fields", "-e", "frame.number"});
  EXPECT_EQ(r.status, 0) << r.err;
  return static_cast<int>(lines(r.out).size());
}

// The daemon host (A, capture on its veth) and its peer (B) with a DNS
// responder and a small web service; IPv6 on the link too.
class CaptureLAN : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    ASSERT_TRUE(fs::exists(kPCAPDaemon)) << kPCAPDaemon;
    a_ = std::make_unique<Netns>("capa");
    b_ = std::make_unique<Netns>("capb");
    ifA_ = uniqueName("ca");
    ifB_ = uniqueName("cb");
    linkNamespaces(*a_, ifA_, addrA_ + "/24", *b_, ifB_, addrB_ + "/24");
    // nodad skips duplicate address detection. Without it the address would stay tentative for a
    // moment and could not be used at once.
    a_->exec({"ip", "addr", "add", addr6A_ + "/64", "dev", ifA_, "nodad"});
    b_->exec({"ip", "addr", "add", addr6B_ + "/64", "dev", ifB_, "nodad"});
    dns_ = std::make_unique<DNSResponder>(*b_, addrB_, "10.88.0.99");
    web_ = std::make_unique<TCPService>(listenTCPInNetns(b_->name(), addrB_, 8080),
                                        answerRequest("\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\nok"));
  }

  // The default argument turns capture on; passing {} starts the daemon without the switch.
  DaemonOptions captureOptions(std::vector<std::string> extra = {"-allow-capture"}) {
    DaemonOptions o;
    o.binary = kPCAPDaemon;
    o.addr = addrA_;
    o.netns = a_->name();
    o.extraArgs = std::move(extra);
    // The cache folder moves into the test's temporary folder, where captureFolder() looks for the
    // files. The bus address names a socket that nothing here creates, which keeps the daemon away
    // from the host's system bus.
    o.env = {{"XDG_CACHE_HOME", cache_.path().string()},
             {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (cache_ / "no-bus").string()}};
    return o;
  }
  fs::path captureFolder() const { return cache_ / "tessivar" / "captures"; }

  // Members are destroyed in reverse order, so the two services go before the cache folder and the
  // namespaces they run in. A Daemon or Ctl local to a test is gone before any of them.
  std::unique_ptr<Netns> a_, b_;
  std::string ifA_, ifB_;
  const std::string addrA_ = "10.88.0.1", addrB_ = "10.88.0.2";
  const std::string addr6A_ = "fd88::1", addr6B_ = "fd88::2";
  TempDir cache_;
  std::unique_ptr<DNSResponder> dns_;
  std::unique_ptr<TCPService> web_;
};

TEST_F(CaptureLAN, CapturesTrafficOnTheVeth) {
  Daemon d(captureOptions());
  ASSERT_TRUE(d.ready()) << d.err();
  Ctl ctl(*a_);
  auto paired = ctl.pair(d);
  ASSERT_EQ(paired.status, 0) << paired.err;

  auto caps = ctl.json({"call", "capabilities.get"});
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(caps["capture"].dump(),
            R"({"available":true,"requiresPCAPBuild":false,"maxDurationSeconds":60,)"
            R"("maxPackets":10000,"maxSnapshotLength":4096,"summary":true})");
  EXPECT_EQ(ctl.json({"call", "health"})["capture"], true);

  auto before = pcapFiles(captureFolder());
  // Spawned, not run, because the traffic has to cross the link while the capture is open. Waiting
  // for the file comes before sending: packets sent earlier would be missing from the exact counts
  // below.
  auto capture = ctl.spawn({"capture", "--interface", ifA_, "--seconds", "3", "--json"});
  const std::string file = waitForNewFile(captureFolder(), before);
  ASSERT_FALSE(file.empty()) << d.err();
  Traffic t;
  t.names = {"gamma.capture.test", "alpha.capture.test", "beta.capture.test"};
  t.tcpRequests = 2;
  t.pings = 3;
  t.udp6 = 2;
  sendTraffic(*a_, addrB_, addr6B_, 8080, t);
  auto status = capture->wait(20s);
  ASSERT_EQ(status, 0) << capture->err();
  auto parsed = protocol::parseJSON(capture->out());
  ASSERT_TRUE(parsed) << capture->out();
  const JSON res = *parsed;
  EXPECT_EQ(dns_->answered(), 3);

  // The result.
  EXPECT_EQ(res["available"], true);
  EXPECT_EQ(res["interface"], ifA_);
  EXPECT_EQ(res["path"], file);
  EXPECT_GE(res["durationSeconds"].get<double>(), 3.0);
  EXPECT_LT(res["durationSeconds"].get<double>(), 4.5);
  EXPECT_EQ(fileMode(file), 0600);
  EXPECT_EQ(fileMode(captureFolder()), 0700);
  EXPECT_EQ(fileMode(cache_ / "tessivar"), 0700);
  const int64_t packets = res["packets"].get<int64_t>();
  const int64_t bytes = res["bytes"].get<int64_t>();

  // The file, byte by byte.
  const std::string raw = readFile(file);
  ASSERT_GE(raw.size(), 24u);
  // The pcap file header: the magic number in little-endian order, version 2.4, two zero words, a
  // snapshot length of 0x80 = 128 and link type 1, Ethernet. The explicit length 24 is needed
  // because the literal contains zero bytes.
  EXPECT_EQ(raw.substr(0, 24), std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00"
                                           "\x00\x00\x00\x00\x00\x00\x00\x00"
                                           "\x80\x00\x00\x00\x01\x00\x00\x00",
                                           24));
  auto reader = PCAPFileReader::open(file);
  ASSERT_TRUE(reader) << reader.error().message;
  int64_t records = 0, sum = 0;
  uint32_t lastSecond = 0;
  const auto started = protocol::parseRFC3339(res["startedAt"].get<std::string>());
  const auto completed = protocol::parseRFC3339(res["completedAt"].get<std::string>());
  ASSERT_TRUE(started && completed);
  for (;;) {
    PCAPRecordHeader h;
    std::span<const uint8_t> data;
    auto more = reader->next(h, data);
    ASSERT_TRUE(more) << more.error().message;
    if (!*more) break;
    ++records;
    sum += h.capturedLength;
    EXPECT_LE(h.capturedLength, 128u);
    EXPECT_LE(h.capturedLength, h.wireLength);
    EXPECT_LT(h.micros, 1'000'000u);
    EXPECT_GE(h.seconds, lastSecond);
    // The lower bound allows one second of slack: with a start in second 100, a packet stamped 99
    // still passes. The upper bound allows none.
    EXPECT_GE(h.seconds + 1, static_cast<uint32_t>(started->unixSeconds));
    EXPECT_LE(h.seconds, static_cast<uint32_t>(completed->unixSeconds));
    lastSecond = h.seconds;
  }
  EXPECT_EQ(records, packets);
  EXPECT_EQ(sum, bytes);
  // The header, 16 bytes per record header and the captured bytes account for the whole file. Two
  // records of 60 and 42 bytes would give 24 + 32 + 102 = 158.
  EXPECT_EQ(static_cast<int64_t>(raw.size()), 24 + 16 * records + sum);

  // An independent reader agrees.
  auto info = run({"capinfos", "-M", "-c", "-d", file});
  ASSERT_EQ(info.status, 0) << info.err;
  std::string infoPackets, infoBytes;
  EXPECT_TRUE(RE2::PartialMatch(info.out, R"(Number of packets:\s+(\d+))", &infoPackets))
      << info.out;
  EXPECT_TRUE(RE2::PartialMatch(info.out, R"(Data size:\s+(\d+) bytes)", &infoBytes)) << info.out;
  EXPECT_EQ(infoPackets, std::to_string(packets));
  EXPECT_EQ(infoBytes, std::to_string(bytes));

  // The summary against what was sent, and against tshark's reading.
  const JSON& s = res["summary"];
  std::map<std::string, int64_t> protocols;
  for (auto it = s["protocols"].begin(); it != s["protocols"].end(); ++it) {
    protocols[it.key()] = it.value().get<int64_t>();
  }
  // The ICMP exclusions matter because tshark also dissects the packet quoted inside an ICMP
  // error. An unreachable message about port 9999 would otherwise count as UDP as well as ICMP.
  std::map<std::string, int64_t> want = {
      {"dns", tsharkCount(file, "udp.port == 53 && !icmp")},
      {"http", tsharkCount(file, "tcp.port == 8080")},
      {"icmp", tsharkCount(file, "icmp || icmpv6")},
      {"udp", tsharkCount(file, "udp.port == 9999 && !icmpv6")},
      {"other", tsharkCount(file, "!ip && !ipv6")},
  };
  // The summary leaves out protocols it did not see, so zero counts are removed before the maps
  // are compared.
  for (auto it = want.begin(); it != want.end();) it = it->second == 0 ? want.erase(it) : ++it;
  EXPECT_EQ(protocols, want);
  // Three queries and three replies.
  EXPECT_EQ(want["dns"], 6);
  EXPECT_GE(want["http"], 2 * 6);  // two handshakes, requests, answers and closes
  // Three requests and three replies at least; ICMPv6 messages of the link itself count here too.
  EXPECT_GE(want["icmp"], 6);
  EXPECT_EQ(want["udp"], 2);

  std::vector<std::string> names;
  for (const auto& n : s["dnsQueries"]) names.push_back(n.get<std::string>());
  // The names were sent as gamma, alpha, beta, so this also checks that the summary sorts them.
  // tshark lists them in frame order and is sorted below before comparing.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha.capture.test", "beta.capture.test",
                                             "gamma.capture.test"}));
  auto tsharkNames = run({"tshark", "-r", file, "-Y", "dns.flags.response == 0", "-T", "fields",
                          "-e", "dns.qry.name"});
  auto tn = lines(tsharkNames.out);
  std::sort(tn.begin(), tn.end());
  EXPECT_EQ(tn, names);

  std::map<std::string, JSON> talkers;
  for (const auto& tk : s["topTalkers"]) talkers[tk["endpoint"].get<std::string>()] = tk;
  // ip.addr matches source or destination, so a packet between A and B counts for both hosts.
  // Bytes are captured lengths, as in the result.
  for (const auto& host : {addrA_, addrB_}) {
    ASSERT_TRUE(talkers.count(host)) << s.dump();
    auto lens = run(
        {"tshark", "-r", file, "-Y", "ip.addr == " + host, "-T", "fields", "-e", "frame.cap_len"});
    int64_t n = 0, b = 0;
    for (const auto& l : lines(lens.out)) {
      ++n;
      b += std::stoll(l);
    }
    EXPECT_EQ(talkers[host]["packets"], n) << host;
    EXPECT_EQ(talkers[host]["bytes"], b) << host;
  }
  EXPECT_TRUE(talkers.count(addr6A_));

  int dnsOut = 0, dnsBack = 0, web = 0;
  for (const auto& f : s["flows"]) {
    const std::string l7 = f.value("l7", "");
    // Flows have one direction: a query and its reply are two flows, counted separately. Web flows
    // are matched by destination port only, so each connection counts once.
    if (f["srcIP"] == addrA_ && f["dstIP"] == addrB_ && f["dstPort"] == 53) {
      EXPECT_EQ(l7, "dns");
      EXPECT_EQ(f["proto"], "udp");
      EXPECT_EQ(f["packets"], 1);
      ++dnsOut;
    }
    if (f["srcIP"] == addrB_ && f["srcPort"] == 53) ++dnsBack;
    if (f["dstPort"] == 8080 && f["proto"] == "tcp") {
      EXPECT_EQ(l7, "http");
      ++web;
    }
  }
  EXPECT_EQ(dnsOut, 3);
  EXPECT_EQ(dnsBack, 3);
  EXPECT_EQ(web, 2);

  // The event carries the whole result.
  auto events = ctl.json({"events", "--json"});
  int found = 0;
  for (const auto& e : events["events"]) {
    if (e["kind"] != "capture.start") continue;
    ++found;
    EXPECT_EQ(e["summary"], "Companion captured " + std::to_string(packets) + " packets · " +
                                std::to_string(bytes) + " bytes");
    EXPECT_EQ(e["payload"], res);
  }
  // Exactly one event, so this check has to run before the second capture below.
  EXPECT_EQ(found, 1);

  // The table view of the same kind of capture.
  auto table = ctl({"capture", "--interface", ifA_, "--seconds", "1", "--filter", "arp or icmp"});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(RE2::PartialMatch(table.out, R"(^captured \d+ packets · \d+ bytes on )" +
                                               RE2::QuoteMeta(ifA_) + R"( in \d+\.\d s\n)"))
      << table.out;
  EXPECT_NE(table.out.find("file " + captureFolder().string() + "/capture-"), std::string::npos);
}

TEST_F(CaptureLAN, RefusalsAndAQuietCapture) {
  // Interfaces that must be refused and one that is accepted: veth pairs
  // with both ends in A (the kernel here has no dummy links).
  for (const auto& [name, addr] : std::vector<std::pair<std::string, std::string>>{
           {"v6only", "fd99::1/64"}, {"pub0", "203.0.113.7/24"}, {"ll0", "169.254.7.7/16"}}) {
    auto made = a_->exec({"ip", "link", "add", name, "type", "veth", "peer", "name", name + "p"});
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<std::string> add = {"ip", "addr", "add", addr, "dev", name};
    // Only the IPv6 address takes this option.
    if (addr.find(':') != std::string::npos) add.push_back("nodad");
    ASSERT_EQ(a_->exec(add).status, 0);
    a_->exec({"ip", "link", "set", name, "up"});
    // A veth end has carrier only while its peer is up too, so both ends are raised.
    a_->exec({"ip", "link", "set", name + "p", "up"});
  }

  Daemon d(captureOptions());
  ASSERT_TRUE(d.ready()) << d.err();
  Ctl ctl(*a_);
  ASSERT_EQ(ctl.pair(d).status, 0);

  struct Case {
    std::string name;
    std::string params;
    std::string error;  // empty: succeeds
  };
  // One byte over the limit; the 1024-byte filter further down is the accepted side of the same
  // boundary.
  const std::string filter1025(1025, ' ');
  const std::vector<Case> cases = {
      {"loopback", R"({"interface":"lo"})",
       R"(capture interface "lo" has no private or link-local IPv4 address)"},
      {"unknown", R"({"interface":"nope\"0"})", R"(capture interface "nope\"0" not found)"},
      {"ipv6 only", R"({"interface":"v6only"})",
       R"(capture interface "v6only" has no private or link-local IPv4 address)"},
      {"public ipv4", R"({"interface":"pub0"})",
       R"(capture interface "pub0" has no private or link-local IPv4 address)"},
      {"1025-byte filter", R"({"interface":")" + ifA_ + R"(","bpf":")" + filter1025 + R"("})",
       "BPF filter too long"},
      {"bad filter", R"({"interface":")" + ifA_ + R"(","bpf":"port nonsense"})",
       "unknown port 'nonsense'"},
      {"no params", "", "bad capture params"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = pcapFiles(captureFolder());
    std::vector<std::string> args = {"call", "capture.start"};
    // Empty params leave the argument out altogether, which is different from sending {}.
    if (!c.params.empty()) args.push_back(c.params);
    auto r = ctl(args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
    // The folder may not exist yet, in which case both sets are empty. Equality shows that the
    // request was turned down before any file was made.
    EXPECT_EQ(pcapFiles(captureFolder()), before) << "no file for a refused capture";
  }

  // Link-local only is accepted; a filter that matches nothing leaves a
  // header-only file and no summary.
  auto quiet = ctl.json(
      {"capture", "--interface", "ll0", "--seconds", "1", "--filter", "udp port 9", "--json"});
  EXPECT_EQ(quiet["available"], true);
  EXPECT_EQ(quiet["interface"], "ll0");
  EXPECT_EQ(quiet["packets"], 0);
  EXPECT_EQ(quiet["bytes"], 0);
  EXPECT_FALSE(quiet.contains("summary"));
  EXPECT_EQ(fs::file_size(quiet["path"].get<std::string>()), 24u);
  auto r = ctl({"capture", "--interface", "ll0", "--seconds", "1", "--filter", "udp port 9"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("no packets\n"), std::string::npos) << r.out;

  // A filter of exactly 1024 bytes is compiled.
  std::string filter1024 = "udp port 9" + std::string(1014, ' ');
  auto exact = ctl({"call", "capture.start",
                    R"({"interface":"ll0","durationSeconds":1,"bpf":")" + filter1024 + R"("})"});
  EXPECT_EQ(exact.status, 0) << exact.err;

  // The daemon goes on serving.
  EXPECT_EQ(ctl.json({"call", "health"})["ok"], true);
  EXPECT_TRUE(d.process().running());
}

TEST_F(CaptureLAN, WithoutTheSwitchCaptureIsRefused) {
  Daemon d(captureOptions({}));
  ASSERT_TRUE(d.ready()) << d.err();
  Ctl ctl(*a_);
  ASSERT_EQ(ctl.pair(d).status, 0);
  auto caps = ctl.json({"call", "capabilities.get"});
  EXPECT_EQ(caps["capture"]["available"], false);
  EXPECT_EQ(caps["capture"]["summary"], false);
  // The build itself can capture, and only the switch is absent. The ordinary build reports true
  // here, so a client can tell the two cases apart.
  EXPECT_EQ(caps["capture"]["requiresPCAPBuild"], false);
  auto r = ctl({"capture", "--interface", ifA_, "--seconds", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: capture disabled by host operator; restart tessivard with -allow-capture to "
            "enable\n");
  EXPECT_FALSE(fs::exists(captureFolder()));
}

// The daemon's open descriptors that name `file`.
bool holdsOpen(pid_t pid, const std::string& file) {
  std::error_code ec;
  // Each entry is a symbolic link to the open file. A descriptor may close between the listing and
  // the read of its link; the error then yields an empty path, which matches nothing. A process
  // that has gone gives false.
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code rec;
    if (fs::read_symlink(e.path(), rec).string() == file) return true;
  }
  return false;
}

TEST_F(CaptureLAN, ClosingTheConnectionCancelsTheCapture) {
  Daemon d(captureOptions());
  ASSERT_TRUE(d.ready()) << d.err();
  Ctl ctl(*a_);
  ASSERT_EQ(ctl.pair(d).status, 0);
  auto before = pcapFiles(captureFolder());
  // Thirty seconds is far longer than the limits below, so a capture that ends in time was ended
  // by the closed connection, not by its own duration.
  auto capture = ctl.spawn({"capture", "--interface", ifA_, "--seconds", "30", "--json"});
  const std::string file = waitForNewFile(captureFolder(), before);
  ASSERT_FALSE(file.empty());
  Traffic t;
  t.pings = 2;
  sendTraffic(*a_, addrB_, addr6B_, 8080, t);
  // Packets reach the file when libpcap hands them over (its buffer blocks
  // are handed over after the read timeout at the latest).
  const auto waitedFrom = std::chrono::steady_clock::now();
  // 24 + 4 * (16 + 42) = 256 bytes: the file header and four records of at least 42 bytes, the
  // Ethernet, IPv4 and ICMP headers. Two pings with their replies are four 50-byte frames, 24 + 4
  // * 66 = 288.
  while (fs::file_size(file) < 24 + 4 * (16 + 42) &&
         std::chrono::steady_clock::now() - waitedFrom < 10s) {
    std::this_thread::sleep_for(5ms);
  }
  // Shows that the file is still open before the kill. Otherwise a capture that had already ended
  // would pass for a cancelled one.
  ASSERT_TRUE(holdsOpen(d.process().pid(), file));

  const auto killed = std::chrono::steady_clock::now();
  // SIGKILL leaves the client no chance to say goodbye; the daemon can only notice that the
  // connection is gone.
  capture->signal(SIGKILL);
  capture->wait(5s);
  // Waits well past the 2 s limit, so that a slow ending still gets its real time printed before
  // the check fails.
  while (holdsOpen(d.process().pid(), file) && std::chrono::steady_clock::now() - killed < 10s) {
    std::this_thread::sleep_for(2ms);
  }
  const auto took = std::chrono::steady_clock::now() - killed;
  EXPECT_FALSE(holdsOpen(d.process().pid(), file));
  std::cerr << "capture ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after the connection closed\n";
  EXPECT_LT(took, 2s);

  // The partial file stays, whole records only; no event is recorded.
  auto reader = PCAPFileReader::open(file);
  ASSERT_TRUE(reader);
  int records = 0;
  for (;;) {
    PCAPRecordHeader h;
    std::span<const uint8_t> data;
    auto more = reader->next(h, data);
    ASSERT_TRUE(more) << more.error().message;
    if (!*more) break;
    ++records;
  }
  EXPECT_GE(records, 4);
  auto events = ctl.json({"events", "--json"});
  for (const auto& e : events["events"]) EXPECT_NE(e["kind"], "capture.start");
  EXPECT_EQ(ctl.json({"call", "health"})["capture"], true);
}

// The capture build copied where an unprivileged user can run it.
class UserDaemon {
 public:
  explicit UserDaemon(bool fileCapabilities) {
    // The copy must be reachable and executable for user 65534, so both the folder and the file
    // are opened to everyone.
    fs::permissions(dir_.path(), fs::perms(0755));
    binary_ = (dir_ / "tessivard-pcap").string();
    fs::copy_file(kPCAPDaemon, binary_);
    fs::permissions(binary_, fs::perms(0755));
    if (fileCapabilities) {
      // File capabilities belong to this one file, so they are set on the finished copy. "eip"
      // includes the effective flag, so the daemon holds them from its start without raising them
      // itself.
      auto r = run({"setcap", "cap_net_raw,cap_net_admin=eip", binary_});
      EXPECT_EQ(r.status, 0) << r.err;
    }
    for (const auto& sub : {"config", "cache"}) {
      fs::create_directory(dir_ / sub);
      // The test runs as root, so the folders must be handed to the user who will write in them.
      // The ids have to match those given to setpriv below.
      EXPECT_EQ(::chown((dir_ / sub).c_str(), 65534, 65534), 0);
    }
  }
  std::string binary() const { return binary_; }
  // Only the parent folder is created here, not this one.
  fs::path config() const { return dir_ / "config" / "tessivard"; }
  fs::path cache() const { return dir_ / "cache"; }

 private:
  TempDir dir_;
  std::string binary_;
};

TEST_F(CaptureLAN, AsAUserWithoutAndWithFileCapabilities) {
  if (run({"which", "setcap"}).status != 0) GTEST_SKIP() << "setcap is not installed";
  for (bool caps : {false, true}) {
    SCOPED_TRACE(caps ? "with file capabilities" : "without privilege");
    UserDaemon user(caps);
    DaemonOptions o = captureOptions();
    o.binary = user.binary();
    o.env["XDG_CACHE_HOME"] = user.cache().string();
    // setpriv drops root before it starts the daemon. What privilege the daemon then has comes
    // from the capabilities on the file, which is the only difference between the two rounds.
    o.launcher = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    Daemon d(user.config(), o);
    ASSERT_TRUE(d.ready()) << d.err();
    Ctl ctl(*a_);
    ASSERT_EQ(ctl.pair(d).status, 0);
    auto capture = ctl.json({"call", "capabilities.get"})["capture"];
    EXPECT_EQ(capture["available"], caps);
    // The same build reports true here when it lacks the privilege to capture, although it does
    // contain the backend.
    EXPECT_EQ(capture["requiresPCAPBuild"], !caps);
    auto r =
        ctl({"call", "capture.start", R"({"interface":")" + ifA_ + R"(","durationSeconds":1})"});
    if (caps) {
      ASSERT_EQ(r.status, 0) << r.err;
      auto res = protocol::parseJSON(r.out);
      ASSERT_TRUE(res);
      const std::string path = (*res)["path"].get<std::string>();
      // rfind with position 0 can match only at the start, so this is a prefix check.
      EXPECT_EQ(path.rfind(user.cache().string() + "/tessivar/captures/", 0), 0u) << path;
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      // The owner shows that the capture was written by the unprivileged user and not by root.
      EXPECT_EQ(st.st_uid, 65534u);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(
          RE2::FullMatch(r.err, "error: capture requires elevated privileges \\(BPF access\\): " +
                                    RE2::QuoteMeta(ifA_) + ": .*Operation not permitted.*\n"))
          << r.err;
    }
  }
}

TEST_F(CaptureLAN, TheOrdinaryBuildReportsCaptureUnavailable) {
  DaemonOptions o = captureOptions();
  // The options still carry -allow-capture, so what is reported below comes from the build and not
  // from the switch.
  o.binary.clear();
  Daemon d(o);
  ASSERT_TRUE(d.ready()) << d.err();
  Ctl ctl(*a_);
  ASSERT_EQ(ctl.pair(d).status, 0);
  auto caps = ctl.json({"call", "capabilities.get"});
  EXPECT_EQ(caps["capture"]["available"], false);
  EXPECT_EQ(caps["capture"]["requiresPCAPBuild"], true);
  // Here the call succeeds and says so in its result, while a capture refused for want of the
  // switch is an error. The attempt is also recorded as an event.
  auto res = ctl.json({"call", "capture.start", "{}"});
  EXPECT_EQ(res["available"], false);
  auto events = ctl.json({"events", "--json"});
  int found = 0;
  for (const auto& e : events["events"]) {
    if (e["kind"] == "capture.start") {
      EXPECT_EQ(e["summary"], "Companion capture backend unavailable");
      ++found;
    }
  }
  EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace tessivar::test
