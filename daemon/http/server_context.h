// What the parts of one HTTP server share: its options, routes, worker pool
// and body budget, the token every request's own token derives from, and the
// book of its sessions (which are open, how many are between the first byte
// of a request and the end of its reply, and how many replies are still to
// be given), which shutdown waits on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "base/cancel.h"
#include "daemon/http/body_budget.h"
#include "daemon/http/http_message.h"
#include "daemon/http/route_table.h"
#include "daemon/http/worker_pool.h"

namespace tessivar {

struct HTTPServerOptions {
  std::chrono::milliseconds headerTimeout{5000};
  std::chrono::milliseconds idleTimeout{60000};
  // A body must arrive whole within this time of the end of its header.
  std::chrono::milliseconds bodyTimeout{30000};
  // The budget of buffered body bytes (see BodyBudget): a body that does not
  // fit is refused with 503 and the connection closes.
  size_t bodyBudget = size_t{32} << 20;
  size_t smallBodyBytes = size_t{64} << 10;
  int ioThreads = 2;
};

// A connection as the server sees it.
class Session {
 public:
  virtual ~Session() = default;
  // Called at shutdown: closes the connection if it waits for a next request.
  virtual void closeIfIdle() = 0;
};

class ServerContext {
 public:
  ServerContext(std::vector<HTTPRoute> routes, WorkerPool& workers, HTTPServerOptions options)
      : options(options),
        routes(std::move(routes)),
        workers(workers),
        bodies(options.bodyBudget, options.smallBodyBytes) {}

  const HTTPServerOptions options;
  const RouteTable routes;
  WorkerPool& workers;  // runs the handlers of routes not marked onIOThread
  BodyBudget bodies;

  // Ends when the server shuts down.
  CancelToken token() const { return root_.token(); }

  // A session counts from its accept (false: the server is shutting down
  // and it must not start) until it closes.
  bool adopt(std::shared_ptr<Session> s);
  void forget(const std::shared_ptr<Session>& s);

  // A session is active between the first byte of a request and the end of
  // its reply.
  void setActive(bool on);
  bool shuttingDown();

  // A reply handed to a handler and not yet given nor dropped. The count
  // goes when the ticket does; it takes no lock, since every request has one.
  struct ReplyTicket {
    explicit ReplyTicket(ServerContext& c) : context(c) { context.replies_.fetch_add(1); }
    ~ReplyTicket() {
      if (context.replies_.fetch_sub(1) == 1) context.replies_.notify_all();
    }
    ServerContext& context;
  };

  // Shutdown: refuses new sessions, ends every request's token and returns
  // the sessions open now.
  std::vector<std::shared_ptr<Session>> beginShutdown();
  // Waits until no session is active, or `deadline`.
  void waitIdle(std::chrono::steady_clock::time_point deadline);
  // Waits until every reply ticket has gone: no worker holds a session any
  // more, so the I/O contexts may go.
  void waitRepliesGone();
  void dropSessions();

 private:
  CancelSource root_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::shared_ptr<Session>> sessions_;
  int active_ = 0;
  std::atomic<int> replies_{0};
  bool shuttingDown_ = false;
};

}  // namespace tessivar
