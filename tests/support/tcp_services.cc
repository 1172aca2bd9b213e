#include "tests/support/tcp_services.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace tessivar::test {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is readable or the stop signal fires; false on stop or timeout.
bool waitReadable(int fd, int stopFd, Clock::time_point until) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    int rc = ::poll(fds, 2, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    if (fds[1].revents != 0) return false;
    return true;
  }
}

}  // namespace

void ServiceConn::send(const std::string& bytes) const {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string ServiceConn::readSome(std::chrono::milliseconds wait) const {
  if (!waitReadable(fd_, stopFd_, Clock::now() + wait)) return {};
  char buf[4096];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string ServiceConn::readUntil(const std::string& marker,
                                   std::chrono::milliseconds wait) const {
  auto until = Clock::now() + wait;
  std::string got;
  while (got.empty() || got.find(marker) == std::string::npos) {
    if (!waitReadable(fd_, stopFd_, until)) break;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

void ServiceConn::waitClosed(std::chrono::milliseconds wait) const {
  auto until = Clock::now() + wait;
  for (;;) {
    if (!waitReadable(fd_, stopFd_, until)) return;
    char buf[4096];
    if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;
  }
}

TCPService::TCPService(int listenFd, Behaviour onConnection)
    : listenFd_(listenFd),
      stopFd_(::eventfd(0, EFD_CLOEXEC)),
      onConnection_(std::move(onConnection)) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TCPService::~TCPService() {
  uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
  acceptor_.join();
  std::vector<std::thread> handlers;
  {
    std::lock_guard lk(mu_);
    handlers.swap(handlers_);
  }
  for (auto& t : handlers) t.join();
  ::close(listenFd_);
  ::close(stopFd_);
}

void TCPService::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || fds[1].revents != 0) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    accepted_.fetch_add(1);
    std::lock_guard lk(mu_);
    handlers_.emplace_back([this, fd] {
      onConnection_(ServiceConn(fd, stopFd_));
      ::close(fd);
    });
  }
}

int listenTCP(const std::string& address, int port) {
  sockaddr_storage ss{};
  socklen_t len;
  int family;
  if (address.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) {
      throw std::runtime_error("bad address " + address);
    }
    len = sizeof *a;
    family = AF_INET6;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) {
      throw std::runtime_error("bad address " + address);
    }
    len = sizeof *a;
    family = AF_INET;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0) {
    std::string err = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("listen " + address + ":" + std::to_string(port) + ": " + err);
  }
  return fd;
}

void runInNetns(const std::string& netns, const std::function<void()>& fn) {
  std::exception_ptr failure;
  std::thread t([&] {
    try {
      int nsFd = ::open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
      if (nsFd < 0) throw std::runtime_error("open netns " + netns);
      int rc = ::setns(nsFd, CLONE_NEWNET);
      ::close(nsFd);
      if (rc != 0) throw std::runtime_error("setns " + netns + ": " + std::strerror(errno));
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  t.join();
  if (failure) std::rethrow_exception(failure);
}

int listenTCPInNetns(const std::string& netns, const std::string& address, int port) {
  int fd = -1;
  runInNetns(netns, [&] { fd = listenTCP(address, port); });
  return fd;
}

bool waitForPortInNetns(const std::string& netns, const std::string& host, int port,
                        std::chrono::milliseconds timeout) {
  bool up = false;
  runInNetns(netns, [&] {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    auto until = Clock::now() + timeout;
    while (!up && Clock::now() < until) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  return up;
}

TCPService::Behaviour greetThenWait(std::string greeting) {
  return [greeting](const ServiceConn& c) {
    c.send(greeting);
    c.waitClosed();
  };
}

TCPService::Behaviour silentService() {
  return [](const ServiceConn& c) { c.waitClosed(); };
}

TCPService::Behaviour answerRequest(std::string requestEnd, std::string reply,
                                    std::shared_ptr<CapturedText> received) {
  return [requestEnd, reply, received](const ServiceConn& c) {
    std::string got = c.readUntil(requestEnd);
    if (received) received->set(got);
    if (!got.empty()) c.send(reply);
    c.waitClosed();
  };
}

}  // namespace tessivar::test
