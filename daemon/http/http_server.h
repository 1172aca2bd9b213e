// The daemon's HTTP/1.1 server on Boost.Beast: an exact-path router, a
// 5-second header-read timeout, a 60-second idle keep-alive timeout, bounded
// body reading, a cancellation token per request (ended when the client
// disconnects or the server shuts down) and graceful shutdown.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/cancel.h"
#include "protocol/result.h"
#include "protocol/wire_json.h"

namespace tessivar {

struct HTTPRequest {
  std::string method;      // as sent, case kept
  std::string target;      // request target as sent
  std::string path;        // target without the query
  std::string remoteAddr;  // "ip:port", "[v6]:port"
  std::string body;        // at most the route's body limit
  bool bodyTooLarge = false;
  CancelToken cancel;  // ends when the client goes away or the server shuts down
  // Runs work on the server's worker pool: a handler on the I/O thread hands
  // anything that may block to it and replies from there.
  const std::function<void(std::function<void()>)>* offload = nullptr;
};

struct HTTPResponse {
  int status = 200;
  std::string contentType;
  std::string body;
};

// Sends the reply; call exactly once, from any thread.
using HTTPReply = std::function<void(HTTPResponse)>;
using HTTPHandler = std::function<void(std::shared_ptr<const HTTPRequest>, HTTPReply)>;

struct HTTPRoute {
  std::string path;
  HTTPHandler handler;
  size_t bodyLimit = 0;  // bytes handed to the handler; 0: the body is not read
  // Handlers that never block run on the connection's I/O thread; a reply
  // given before the handler returns is written without a thread hop.
  bool onIOThread = false;
};

struct HTTPServerOptions {
  std::chrono::milliseconds headerTimeout{5000};
  std::chrono::milliseconds idleTimeout{60000};
  int ioThreads = 2;
  int workerThreads = 8;
};

// writeJSON: compact wire JSON plus a newline, "application/json"; a value
// that cannot be serialised answers 500 with the error text.
HTTPResponse jsonResponse(int status, const protocol::JSON& value);
HTTPResponse jsonError(int status, std::string_view message);

class HTTPServer {
 public:
  HTTPServer(std::vector<HTTPRoute> routes, HTTPServerOptions options = {});
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Opens the listener on host:port.
  Status listen(const std::string& host, int port);
  int boundPort() const;
  // Starts the I/O and worker threads and begins accepting.
  void start();
  // Stops accepting, ends every request's token, closes idle connections and
  // waits for requests in progress up to `budget`; then stops the threads.
  void shutdown(std::chrono::milliseconds budget);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessivar
