// Small TCP services for probe tests: a listening socket (on loopback, or
// made inside a network namespace) and a thread that accepts connections
// and runs a behaviour on each in its own thread (greet, stay silent, answer
// a request). The socket listens before the constructor returns, so no
// readiness wait is needed. Every wait is bounded and ends when the service
// is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessivar::test {

// One accepted connection as a behaviour sees it.
class ServiceConn {
 public:
  ServiceConn(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}
  int fd() const { return fd_; }
  void send(const std::string& bytes) const;
  // One read of what is available within `wait`; empty on timeout, close or stop.
  std::string readSome(std::chrono::milliseconds wait = std::chrono::seconds(5)) const;
  // Reads until `marker` has arrived (an empty marker: any byte) or close,
  // stop, `wait`; returns everything read.
  std::string readUntil(const std::string& marker,
                        std::chrono::milliseconds wait = std::chrono::seconds(5)) const;
  // Waits until the peer closes (or stop, `wait`).
  void waitClosed(std::chrono::milliseconds wait = std::chrono::seconds(10)) const;

 private:
  int fd_;
  int stopFd_;
};

class TCPService {
 public:
  using Behaviour = std::function<void(const ServiceConn&)>;
  // Takes ownership of a listening socket.
  TCPService(int listenFd, Behaviour onConnection);
  ~TCPService();
  TCPService(const TCPService&) = delete;
  TCPService& operator=(const TCPService&) = delete;

  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void acceptLoop();

  int listenFd_;
  int stopFd_;
  int port_ = 0;
  Behaviour onConnection_;
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<std::thread> handlers_;
  std::thread acceptor_;
};

// A listening TCP socket on `address` (IPv4 or IPv6 literal) and `port` (0: any).
int listenTCP(const std::string& address, int port);
// The same, created inside the named network namespace.
int listenTCPInNetns(const std::string& netns, const std::string& address, int port);

// Runs `fn` on a thread that has joined the named network namespace and
// waits for it; sockets made there belong to that namespace.
void runInNetns(const std::string& netns, const std::function<void()>& fn);

// Polls from inside `netns` until host:port accepts a TCP connection.
bool waitForPortInNetns(const std::string& netns, const std::string& host, int port,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Text one thread writes and another reads.
class CapturedText {
 public:
  void set(std::string s) {
    std::lock_guard lk(mu_);
    text_ = std::move(s);
  }
  std::string get() const {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Behaviours.
TCPService::Behaviour greetThenWait(std::string greeting);
TCPService::Behaviour silentService();
// Reads until `requestEnd` (empty: the first bytes), stores what was read,
// answers with `reply`.
TCPService::Behaviour answerRequest(std::string requestEnd, std::string reply,
                                    std::shared_ptr<CapturedText> received = nullptr);

}  // namespace tessivar::test
