// Capture access through libpcap: device listing with addresses, live
// handles in non-blocking mode that wait on their selectable descriptor (a
// blocking read can sit in poll() for ever once traffic stops), filters
// compiled with the device's network mask, and a wake-up pipe that ends a
// wait when the capture is cancelled.
#include <fcntl.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errno_text.h"
#include "platform/capture_access.h"

namespace tessivar::platform {
namespace {

class PCAPHandle final : public CaptureHandle {
 public:
  PCAPHandle(pcap_t* p, std::string device, int wakeRead, int wakeWrite)
      : p_(p), device_(std::move(device)), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {
    fd_ = pcap_get_selectable_fd(p_);
  }
  ~PCAPHandle() override {
    pcap_close(p_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }
  PCAPHandle(const PCAPHandle&) = delete;
  PCAPHandle& operator=(const PCAPHandle&) = delete;

  int linkType() const override { return pcap_datalink(p_); }

  Status setFilter(const std::string& expression) override {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    bpf_u_int32 net = 0;
    bpf_u_int32 mask = 0;
    if (pcap_lookupnet(device_.c_str(), &net, &mask, errbuf) != 0) mask = PCAP_NETMASK_UNKNOWN;
    struct bpf_program program {};
    if (pcap_compile(p_, &program, expression.c_str(), 1, mask) != 0) {
      return Error(pcap_geterr(p_));
    }
    const int rc = pcap_setfilter(p_, &program);
    pcap_freecode(&program);
    if (rc != 0) return Error(pcap_geterr(p_));
    return Status::Ok();
  }

  CaptureRead next(std::chrono::milliseconds wait, CapturedPacket& out,
                   std::string& error) override {
    for (int attempt = 0;; ++attempt) {
      struct pcap_pkthdr* header = nullptr;
      const u_char* data = nullptr;
      const int rc = pcap_next_ex(p_, &header, &data);
      if (rc == 1) {
        out.seconds = header->ts.tv_sec;
        out.micros = header->ts.tv_usec;
        out.capturedLength = header->caplen;
        out.wireLength = header->len;
        out.data = data;
        return CaptureRead::packet;
      }
      if (rc < 0) {
        error = rc == PCAP_ERROR_BREAK ? std::string("capture interrupted") : pcap_geterr(p_);
        return CaptureRead::error;
      }
      if (attempt == 1) return CaptureRead::timeout;
      struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      const int n = ::poll(fds, 2, static_cast<int>(wait.count()));
      if (n < 0 && errno != EINTR) {
        error = "poll: " + errnoText(errno);
        return CaptureRead::error;
      }
      if (n > 0 && (fds[1].revents & POLLIN) != 0) {
        char drain[64];
        while (::read(wakeRead_, drain, sizeof drain) > 0) {
        }
        return CaptureRead::timeout;
      }
    }
  }

  std::optional<CaptureStats> stats() override {
    struct pcap_stat st {};
    if (pcap_stats(p_, &st) != 0) return std::nullopt;
    return CaptureStats{st.ps_recv, st.ps_drop, st.ps_ifdrop};
  }

  void wake() override {
    const char one = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &one, 1);
  }

 private:
  pcap_t* p_;
  std::string device_;
  int fd_ = -1;
  int wakeRead_;
  int wakeWrite_;
};

DeviceAddress deviceAddress(const struct sockaddr* sa) {
  DeviceAddress a;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(sa);
    a.len = 4;
    std::memcpy(a.bytes, &in->sin_addr, 4);
  } else if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(sa);
    a.len = 16;
    std::memcpy(a.bytes, &in6->sin6_addr, 16);
  }
  return a;
}

class PCAPSystem final : public CaptureSystem {
 public:
  Result<std::vector<CaptureDeviceInfo>> listDevices() override {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* all = nullptr;
    if (pcap_findalldevs(&all, errbuf) != 0) return Error(errbuf);
    std::vector<CaptureDeviceInfo> out;
    for (pcap_if_t* d = all; d != nullptr; d = d->next) {
      CaptureDeviceInfo info;
      info.name = d->name != nullptr ? d->name : "";
      info.description = d->description != nullptr ? d->description : "";
      info.flags = d->flags;
      for (pcap_addr_t* a = d->addresses; a != nullptr; a = a->next) {
        if (a->addr != nullptr) info.addresses.push_back(deviceAddress(a->addr));
      }
      out.push_back(std::move(info));
    }
    pcap_freealldevs(all);
    return out;
  }

  Result<std::unique_ptr<CaptureHandle>> openLive(const std::string& device, int snapshotLength,
                                                  bool promiscuous,
                                                  std::chrono::milliseconds readTimeout) override {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_open_live(device.c_str(), snapshotLength, promiscuous ? 1 : 0,
                               static_cast<int>(readTimeout.count()), errbuf);
    if (p == nullptr) return Error(errbuf);
    if (pcap_setnonblock(p, 1, errbuf) != 0) {
      pcap_close(p);
      return Error(errbuf);
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      const int err = errno;
      pcap_close(p);
      return Error("pipe: " + errnoText(err));
    }
    return std::unique_ptr<CaptureHandle>(new PCAPHandle(p, device, wake[0], wake[1]));
  }
};

}  // namespace

CaptureSystem& pcapCaptureSystem() {
  static PCAPSystem system;
  return system;
}

}  // namespace tessivar::platform
