// The capture benchmarks' driver, run by bench/capture_bench.sh inside its
// namespaces:
//   serve ADDR4 ADDR6          DNS responder (udp/53), a web-ish TCP service
//                              (tcp/8080) and a UDP sink (udp/9999); prints "ready"
//   send ADDR4 ADDR6 ROUNDS    mixed traffic towards them: DNS, TCP, UDP, ICMP, IPv6
//   flood ADDR4 PPS SECONDS    UDP datagrams at a steady rate
//   replay FILE                decoder + summary over a capture file: packets/s,
//                              the run's time and this process's peak RSS
//   live IF PACKETS DIR        one capture through the capture loop on IF (libpcap):
//                              packets/s written (from the file's first to last
//                              record) and libpcap's drop counters
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "daemon/capture/capture_run.h"
#include "daemon/capture/capture_summary.h"
#include "daemon/capture/pcap_file.h"
#include "platform/capture_access.h"

using namespace tessivar;
using Clock = std::chrono::steady_clock;

namespace {

int die(const std::string& what) {
  std::fprintf(stderr, "capture_driver: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

sockaddr_in v4(const std::string& addr, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  return a;
}
sockaddr_in6 v6(const std::string& addr, int port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET6, addr.c_str(), &a.sin6_addr);
  return a;
}

int boundSocket(int family, int type, const sockaddr* a, socklen_t len) {
  int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, a, len) != 0) return -1;
  if (type == SOCK_STREAM) ::listen(fd, 256);
  return fd;
}

std::vector<uint8_t> dnsQuery(const std::string& name, uint16_t id) {
  std::vector<uint8_t> q = {
      static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    q.push_back(static_cast<uint8_t>(dot - start));
    q.insert(q.end(), name.begin() + static_cast<long>(start),
             name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  q.insert(q.end(), {0, 0, 1, 0, 1});
  return q;
}

bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

int serve(const std::string& a4, const std::string& a6) {
  auto dnsAddr = v4(a4, 53);
  int dns = boundSocket(AF_INET, SOCK_DGRAM, reinterpret_cast<sockaddr*>(&dnsAddr), sizeof dnsAddr);
  auto webAddr = v4(a4, 8080);
  int web =
      boundSocket(AF_INET, SOCK_STREAM, reinterpret_cast<sockaddr*>(&webAddr), sizeof webAddr);
  auto web6Addr = v6(a6, 8080);
  int web6 =
      boundSocket(AF_INET6, SOCK_STREAM, reinterpret_cast<sockaddr*>(&web6Addr), sizeof web6Addr);
  auto sinkAddr = v4(a4, 9999);
  int sink =
      boundSocket(AF_INET, SOCK_DGRAM, reinterpret_cast<sockaddr*>(&sinkAddr), sizeof sinkAddr);
  auto sink6Addr = v6(a6, 9999);
  int sink6 =
      boundSocket(AF_INET6, SOCK_DGRAM, reinterpret_cast<sockaddr*>(&sink6Addr), sizeof sink6Addr);
  if (dns < 0 || web < 0 || web6 < 0 || sink < 0 || sink6 < 0) return die("bind");
  std::printf("ready\n");
  std::fflush(stdout);
  pollfd fds[5] = {
      {dns, POLLIN, 0}, {web, POLLIN, 0}, {web6, POLLIN, 0}, {sink, POLLIN, 0}, {sink6, POLLIN, 0}};
  uint8_t buf[2048];
  for (;;) {
    if (::poll(fds, 5, -1) < 0) return die("poll");
    if (fds[0].revents & POLLIN) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(dns, buf, sizeof buf - 16, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n >= 12) {
        buf[2] = 0x81;
        buf[3] = 0x80;
        buf[7] = 1;
        const uint8_t answer[16] = {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 66, 0, 99};
        std::memcpy(buf + n, answer, sizeof answer);
        ::sendto(dns, buf, static_cast<size_t>(n) + sizeof answer, 0,
                 reinterpret_cast<sockaddr*>(&from), fl);
      }
    }
    for (int i : {1, 2}) {
      if (!(fds[i].revents & POLLIN)) continue;
      int c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (readable(c, 1000) && ::read(c, buf, sizeof buf) > 0) {
        static const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
        [[maybe_unused]] auto w = ::write(c, reply, sizeof reply - 1);
      }
      ::close(c);
    }
    for (int i : {3, 4}) {
      if (fds[i].revents & POLLIN) ::recv(fds[i].fd, buf, sizeof buf, 0);
    }
  }
}

void ping(int icmp, const sockaddr_in& to, uint16_t seq) {
  uint8_t echo[24] = {
      8, 0, 0, 0, 0x42, 0x42, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
  uint32_t sum = 0;
  for (size_t k = 0; k < sizeof echo; k += 2) sum += (echo[k] << 8) | echo[k + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  echo[2] = static_cast<uint8_t>(~sum >> 8);
  echo[3] = static_cast<uint8_t>(~sum);
  ::sendto(icmp, echo, sizeof echo, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void tcpRequest(int family, const sockaddr* to, socklen_t len) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, to, len) == 0) {
    static const char req[] = "GET / HTTP/1.0\r\n\r\n";
    [[maybe_unused]] auto w = ::write(fd, req, sizeof req - 1);
    char buf[256];
    while (readable(fd, 1000) && ::read(fd, buf, sizeof buf) > 0) {
    }
  }
  ::close(fd);
}

int send(const std::string& a4, const std::string& a6, int rounds) {
  auto dnsTo = v4(a4, 53);
  auto webTo = v4(a4, 8080);
  auto web6To = v6(a6, 8080);
  auto sinkTo = v4(a4, 9999);
  auto sink6To = v6(a6, 9999);
  auto icmpTo = v4(a4, 0);
  int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int udp6 = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int icmp = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (icmp < 0) return die("raw socket");
  uint8_t buf[512];
  char payload[200];
  std::memset(payload, 'x', sizeof payload);
  for (int i = 0; i < rounds; ++i) {
    auto q = dnsQuery("host" + std::to_string(i % 40) + ".bench.test", static_cast<uint16_t>(i));
    ::sendto(dns, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&dnsTo), sizeof dnsTo);
    if (readable(dns, 1000)) ::recv(dns, buf, sizeof buf, 0);
    ::sendto(udp, payload, 20 + static_cast<size_t>(i % 150), 0,
             reinterpret_cast<sockaddr*>(&sinkTo), sizeof sinkTo);
    ::sendto(udp6, payload, 40, 0, reinterpret_cast<sockaddr*>(&sink6To), sizeof sink6To);
    ping(icmp, icmpTo, static_cast<uint16_t>(i));
    while (readable(icmp, 0)) ::recv(icmp, buf, sizeof buf, 0);
    if (i % 8 == 0) tcpRequest(AF_INET, reinterpret_cast<sockaddr*>(&webTo), sizeof webTo);
    if (i % 32 == 0) tcpRequest(AF_INET6, reinterpret_cast<sockaddr*>(&web6To), sizeof web6To);
  }
  return 0;
}

int flood(const std::string& a4, int pps, double seconds) {
  auto to = v4(a4, 9999);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return die("connect");
  char payload[64] = {};
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  int64_t sent = 0;
  for (auto now = start; now < end; now = Clock::now()) {
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const int64_t due = static_cast<int64_t>(elapsed * pps);
    while (sent < due) {
      [[maybe_unused]] auto w = ::send(fd, payload, sizeof payload, 0);
      ++sent;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::printf("flood sent %lld datagrams\n", static_cast<long long>(sent));
  return 0;
}

double maxRSSMiB() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

int replay(const std::string& file) {
  const auto wholeStart = Clock::now();
  auto reader = PCAPFileReader::open(file);
  if (!reader) {
    std::fprintf(stderr, "capture_driver: %s\n", reader.error().message.c_str());
    return 1;
  }
  const int linkType = static_cast<int>(reader->linkType());
  // Packets go through in batches held in one buffer, so that the timed part
  // is the decoder and the summary, not the file reads.
  constexpr size_t kBatch = 4096;
  std::vector<uint8_t> store(kBatch * 256);
  std::vector<std::pair<size_t, size_t>> batch;
  batch.reserve(kBatch);
  CaptureAccumulator acc;
  int64_t packets = 0;
  Clock::duration observing{};
  for (bool more = true; more;) {
    batch.clear();
    size_t used = 0;
    while (batch.size() < kBatch) {
      PCAPRecordHeader h;
      std::span<const uint8_t> data;
      auto r = reader->next(h, data);
      if (!r) {
        std::fprintf(stderr, "capture_driver: %s\n", r.error().message.c_str());
        return 1;
      }
      if (!*r) {
        more = false;
        break;
      }
      const size_t n = std::min<size_t>(data.size(), 256);
      std::memcpy(store.data() + used, data.data(), n);
      batch.emplace_back(used, n);
      used += n;
    }
    const auto t0 = Clock::now();
    for (const auto& [off, n] : batch)
      acc.observe(std::span<const uint8_t>(store.data() + off, n), linkType);
    observing += Clock::now() - t0;
    packets += static_cast<int64_t>(batch.size());
  }
  auto summary = acc.summary();
  const double whole = std::chrono::duration<double>(Clock::now() - wholeStart).count();
  const double obs = std::chrono::duration<double>(observing).count();
  const double rss = maxRSSMiB();

  std::printf("replay: %lld packets from %s\n", static_cast<long long>(packets), file.c_str());
  std::printf("  decoder + summary   %8.3f ms   %.2f M packets/s   (goal >= 3 M/s)\n", obs * 1e3,
              static_cast<double>(packets) / obs / 1e6);
  std::printf("  whole replay        %8.3f ms   (open, read, decode, summarise)\n", whole * 1e3);
  std::printf("  peak RSS            %8.2f MiB  (goal < 10 MiB)\n", rss);
  if (summary) {
    std::printf("  summary             %zu protocols, %zu talkers, %zu names, %zu flows kept\n",
                summary->protocols.size(), acc.talkerCount(), acc.dnsNameCount(), acc.flowCount());
  }
  return 0;
}

int live(const std::string& iface, int maxPackets, const std::string& dir) {
  CaptureStartRequest req;
  req.interface = iface;
  req.durationSeconds = 60;
  req.maxPackets = maxPackets;
  req.snapshotLength = 128;
  CaptureRunReport report;
  int n = 0;
  auto r = runCapture(
      CancelToken(), req, platform::pcapCaptureSystem(),
      [&](const protocol::WallTime&) {
        return Result<std::string>(dir + "/live-" + std::to_string(++n) + ".pcap");
      },
      &report);
  if (!r) {
    std::fprintf(stderr, "capture_driver: %s\n", r.error().message.c_str());
    return 1;
  }
  // The rate while packets came: from the first record's time to the last's.
  double first = -1, last = -1;
  if (auto reader = PCAPFileReader::open(r->path)) {
    PCAPRecordHeader h;
    std::span<const uint8_t> data;
    for (auto more = reader->next(h, data); more && *more; more = reader->next(h, data)) {
      const double t = h.seconds + h.micros / 1e6;
      if (first < 0) first = t;
      last = t;
    }
  }
  const double span = last > first ? last - first : r->durationSeconds;
  std::printf("live: %lld packets written in %.3f s = %.0f packets/s",
              static_cast<long long>(r->packets), span, static_cast<double>(r->packets) / span);
  if (report.stats) {
    std::printf("; libpcap received %llu, dropped %llu, interface dropped %llu",
                static_cast<unsigned long long>(report.stats->received),
                static_cast<unsigned long long>(report.stats->dropped),
                static_cast<unsigned long long>(report.stats->interfaceDropped));
  }
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 3 && a[0] == "serve") return serve(a[1], a[2]);
  if (a.size() == 4 && a[0] == "send") return send(a[1], a[2], std::stoi(a[3]));
  if (a.size() == 4 && a[0] == "flood") return flood(a[1], std::stoi(a[2]), std::stod(a[3]));
  if (a.size() == 2 && a[0] == "replay") return replay(a[1]);
  if (a.size() == 4 && a[0] == "live") return live(a[1], std::stoi(a[2]), a[3]);
  std::fprintf(stderr,
               "usage: capture_driver serve ADDR4 ADDR6 | send ADDR4 ADDR6 ROUNDS | "
               "flood ADDR4 PPS SECONDS | replay FILE | live IF PACKETS DIR\n");
  return 2;
}
