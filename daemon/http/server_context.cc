/*
 * Keeps the session book under mu_, while the reply count is an atomic waited on by itself.
 * Shutdown calls beginShutdown(), waitIdle() and dropSessions() in that order; waitRepliesGone()
 * follows at destruction.
 */
#include "daemon/http/server_context.h"

namespace tessivar {

bool ServerContext::adopt(std::shared_ptr<Session> s) {
  std::lock_guard lk(mu_);
  // Checked under the lock beginShutdown() takes, so a new session is either refused or in the
  // list it copies.
  if (shuttingDown_) return false;
  sessions_.insert(std::move(s));
  return true;
}

void ServerContext::forget(const std::shared_ptr<Session>& s) {
  std::lock_guard lk(mu_);
  sessions_.erase(s);
  cv_.notify_all();
}

void ServerContext::setActive(bool on) {
  std::lock_guard lk(mu_);
  active_ += on ? 1 : -1;
  cv_.notify_all();
}

bool ServerContext::shuttingDown() {
  std::lock_guard lk(mu_);
  return shuttingDown_;
}

std::vector<std::shared_ptr<Session>> ServerContext::beginShutdown() {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lk(mu_);
    shuttingDown_ = true;
    open.assign(sessions_.begin(), sessions_.end());
  }
  root_.cancel();
  return open;
}

void ServerContext::waitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(mu_);
  cv_.wait_until(lk, deadline, [&] { return active_ == 0; });
}

void ServerContext::waitRepliesGone() {
  // The count can change between waking and reading, so only a fresh load of 0 ends the wait.
  for (int n = replies_.load(); n != 0; n = replies_.load()) replies_.wait(n);
}

void ServerContext::dropSessions() {
  std::lock_guard lk(mu_);
  sessions_.clear();
}

}  // namespace tessivar
