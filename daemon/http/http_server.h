// The daemon's HTTP/1.1 server on Boost.Beast: an exact-path router, a
// 5-second header-read timeout for every request of a connection, a
// 60-second idle keep-alive timeout, bounded body reading (a per-route limit,
// a body read timeout and one budget for all bodies being waited for),
// 100-continue, a cancellation token per request (ended when the client
// disconnects or the server shuts down) and graceful shutdown.
//
// The parts, in the order a request meets them: listener.h accepts,
// session.h reads and answers one connection, body_budget.h bounds the
// bodies waited for, route_table.h picks the route and http_message.h is
// what a route sees. Handlers of routes not marked onIOThread run on the
// worker pool the server is given.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "daemon/http/http_message.h"
#include "daemon/http/server_context.h"
#include "daemon/http/worker_pool.h"

namespace tessivar {

class HTTPServer {
 public:
  // `workers` must outlive the server's requests; the server waits for the
  // replies its handlers still owe when it goes.
  HTTPServer(std::vector<HTTPRoute> routes, WorkerPool& workers, HTTPServerOptions options = {});
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Opens the listener on host:port.
  Status listen(const std::string& host, int port);
  int boundPort() const;
  // Starts the I/O threads and begins accepting.
  void start();
  // Stops accepting, ends every request's token, closes idle connections and
  // waits for requests in progress up to `budget`; then stops the threads.
  void shutdown(std::chrono::milliseconds budget);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessivar
