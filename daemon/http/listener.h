// The server's listening socket: opens it on host:port (a host name resolved
// as the system resolver does; the unspecified IPv6 address takes IPv4 too),
// then accepts connections until closed, handing each to the next I/O
// context in turn. An accept error (out of descriptors or memory) backs off,
// 5 ms doubling up to 1 s, rather than spinning or giving up.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/result.h"

namespace tessivar {

class Listener {
 public:
  // The acceptor and its timer live on `io`.
  explicit Listener(boost::asio::io_context& io);

  // Errors: "listen tcp HOST:PORT: lookup HOST: ..." or "listen tcp ADDR:PORT: bind: ...".
  Status listen(const std::string& host, int port);
  int boundPort() const;

  using OnConnection = std::function<void(boost::asio::ip::tcp::socket)>;
  // Accepts until close(); each connection's socket belongs to the next of
  // `contexts`.
  void start(std::vector<boost::asio::io_context*> contexts, OnConnection onConnection);
  // Stops accepting (on the acceptor's context).
  void close();

 private:
  void accept();

  boost::asio::io_context& io_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  boost::asio::steady_timer retryTimer_;
  std::chrono::milliseconds retryDelay_{0};
  std::vector<boost::asio::io_context*> contexts_;
  size_t next_ = 0;
  OnConnection onConnection_;
};

}  // namespace tessivar
