#include "daemon/http/worker_pool.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tessivar {

WorkerPool::WorkerPool(int threads)
    : pool_(threads > 0 ? std::make_unique<boost::asio::thread_pool>(static_cast<size_t>(threads))
                        : nullptr) {}

WorkerPool::~WorkerPool() {
  if (!pool_) return;
  pool_->stop();
  pool_->join();
}

void WorkerPool::run(std::function<void()> job) {
  if (!pool_) return job();
  boost::asio::post(*pool_, std::move(job));
}

}  // namespace tessivar
