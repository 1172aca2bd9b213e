// The daemon's HTTP server on loopback with its own routes (/healthz, the
// two pairing endpoints and /v1/rpc): each input is the byte stream of one
// connection, sent whole and followed by a half-close, so the bytes pass
// through the very parser, limits and routing that serve phones. The server
// must close every such connection, never answer 5xx, and begin every
// reply with an HTTP/1.x status line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "daemon/http/healthz.h"
#include "daemon/http/http_server.h"
#include "daemon/routes/pairing_routes.h"
#include "daemon/routes/rpc_route.h"
#include "fuzz/support/fuzz_support.h"

using namespace tessivar;

namespace {

HTTPServer& server() {
  static HTTPServer* s = [] {
    auto& d = fuzz::fuzzDaemon();
    HTTPServerOptions options;
    options.ioThreads = 1;
    auto* workers = new WorkerPool(2);
    auto* srv = new HTTPServer(
        {healthzRoute(), pairingChallengeRoute(*d.state), pairingCompleteRoute(*d.state),
         rpcRoute(*d.state, *workers, fuzz::decodeOnlyMethods())},
        *workers, options);
    fuzz::check(srv->listen("127.0.0.1", 0).ok(), "listen on loopback");
    srv->start();
    return srv;
  }();
  return *s;
}

// A connection from the next of 250 loopback source addresses: thousands of
// connections a second would otherwise use up the ephemeral ports of one
// address while the closed ones wait out TIME_WAIT.
int connectFromNextSource(int port) {
  static uint32_t next = 0;
  for (int attempt = 0; attempt < 250; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fuzz::check(fd >= 0, "socket");
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000001u + (next++ % 250u));  // 127.0.0.1 .. 127.0.0.250
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef IP_BIND_ADDRESS_NO_PORT
    // The port is chosen at connect time, against the whole address pair, so
    // it never lands on a pair still in TIME_WAIT.
    int one = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
#endif
    int err = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      err = errno;
    } else if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      err = errno;
      if (err == EINTR) {
        // libFuzzer's timers interrupted the wait; the connection goes on.
        pollfd p{fd, POLLOUT, 0};
        while (poll(&p, 1, 20000) < 0 && errno == EINTR) {
        }
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err == 0) return fd;
    close(fd);
    fuzz::check(err == EADDRINUSE || err == EADDRNOTAVAIL,
                std::string("connect: ") + std::strerror(err));
  }
  fuzz::check(false, "connect: no loopback source address has a free port");
  return -1;
}

std::string exchange(int port, const uint8_t* data, size_t size) {
  int fd = connectFromNextSource(port);
  timeval tv{20, 0};  // well past the server's 5 s header timeout
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  size_t off = 0;
  while (off < size) {
    ssize_t n = send(fd, data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early (a refusal, too large)
    off += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string got;
  char buf[16384];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ECONNRESET) break;
    fuzz::check(n >= 0, "the server closes the connection in time");
    if (n == 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int port = server().boundPort();
  auto reply = exchange(port, data, size);
  if (reply.empty()) return 0;
  fuzz::check(reply.rfind("HTTP/1.", 0) == 0 && reply.size() >= 12, "a status line first");
  fuzz::check(reply[9] != '5', "never a 5xx reply");
  // Every later reply on the connection too.
  for (size_t at = reply.find("\r\n\r\nHTTP/1."); at != std::string::npos;
       at = reply.find("\r\n\r\nHTTP/1.", at + 4)) {
    if (at + 13 < reply.size()) fuzz::check(reply[at + 13] != '5', "never a 5xx reply");
  }
  return 0;
}
