// The daemon's HTTP server on loopback with its own routes (/healthz, the
// two pairing endpoints and /v1/rpc): each input is the byte stream of one
// connection, sent whole and followed by a half-close, so the bytes pass
// through the very parser, limits and routing that serve phones. The server
// must close every such connection, never answer 5xx, and begin every
// reply with an HTTP/1.x status line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "daemon/channel/rpc_channel.h"
#include "daemon/http/healthz.h"
#include "daemon/http/http_server.h"
#include "daemon/pairing/pairing_routes.h"
#include "fuzz/support/fuzz_support.h"

using namespace tessivar;

namespace {

HTTPServer& server() {
  static HTTPServer* s = [] {
    auto& d = fuzz::fuzzDaemon();
    HTTPServerOptions options;
    options.ioThreads = 1;
    options.workerThreads = 2;
    auto* srv = new HTTPServer(
        {healthzRoute(), pairingChallengeRoute(*d.state), pairingCompleteRoute(*d.state),
         rpcRoute(*d.state, fuzz::decodeOnlyMethods())},
        options);
    fuzz::check(srv->listen("127.0.0.1", 0).ok(), "listen on loopback");
    srv->start();
    return srv;
  }();
  return *s;
}

std::string exchange(int port, const uint8_t* data, size_t size) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  fuzz::check(fd >= 0, "socket");
  timeval tv{20, 0};  // well past the server's 5 s header timeout
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  fuzz::check(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "connect");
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
