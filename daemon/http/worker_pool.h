// The threads that run work which may block (disk, network, waiting) off the
// I/O threads: the HTTP server runs the handlers of routes not marked
// onIOThread here, and the RPC route hands its methods to the same pool.
// A pool of zero threads runs each job at once on the caller's thread, for
// tests and fuzzing that want a reply before the handler returns.
#pragma once

#include <functional>
#include <memory>

namespace boost::asio {
class thread_pool;
}

namespace tessivar {

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  // Waits for the jobs already running; jobs still queued are dropped.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void run(std::function<void()> job);

 private:
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace tessivar
