#include "base/cancel.h"

#include <algorithm>
#include <thread>

namespace tessivar {
namespace detail {

struct CancelState {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  std::optional<CancelToken::Clock::time_point> deadline;
  uint64_t nextID = 1;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;

  bool pastDeadline() const { return deadline && CancelToken::Clock::now() >= *deadline; }

  void cancel() {
    std::vector<std::pair<uint64_t, std::function<void()>>> run;
    {
      std::lock_guard lk(mu);
      if (cancelled) return;
      cancelled = true;
      run.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : run) fn();
  }
};

}  // namespace detail

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
  if (this != &o) {
    reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void CancelRegistration::reset() {
  if (!state_) return;
  {
    std::lock_guard lk(state_->mu);
    auto& cbs = state_->callbacks;
    cbs.erase(std::remove_if(cbs.begin(), cbs.end(), [&](auto& p) { return p.first == id_; }),
              cbs.end());
  }
  state_.reset();
}

bool CancelToken::cancelled() const {
  if (!state_) return false;
  std::lock_guard lk(state_->mu);
  return state_->cancelled || state_->pastDeadline();
}

std::string CancelToken::errorText() const {
  if (!state_) return {};
  std::lock_guard lk(state_->mu);
  if (state_->cancelled) return "context canceled";
  if (state_->pastDeadline()) return "context deadline exceeded";
  return {};
}

std::optional<CancelToken::Clock::time_point> CancelToken::deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lk(state_->mu);
  return state_->deadline;
}

bool CancelToken::waitFor(std::chrono::nanoseconds d) const {
  auto until = Clock::now() + d;
  if (!state_) {
    std::this_thread::sleep_until(until);
    return false;
  }
  std::unique_lock lk(state_->mu);
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  state_->cv.wait_until(lk, until, [&] { return state_->cancelled; });
  return state_->cancelled || state_->pastDeadline();
}

CancelRegistration CancelToken::onCancel(std::function<void()> fn) const {
  if (!state_) return {};
  {
    std::lock_guard lk(state_->mu);
    if (!state_->cancelled) {
      uint64_t id = state_->nextID++;
      state_->callbacks.emplace_back(id, std::move(fn));
      return CancelRegistration(state_, id);
    }
  }
  fn();
  return {};
}

CancelSource::CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

CancelSource::CancelSource(const CancelToken& parent,
                           std::optional<CancelToken::Clock::time_point> deadline)
    : state_(std::make_shared<detail::CancelState>()) {
  auto parentDeadline = parent.deadline();
  if (parentDeadline && (!deadline || *parentDeadline < *deadline)) deadline = parentDeadline;
  state_->deadline = deadline;
  std::weak_ptr<detail::CancelState> weak = state_;
  parentLink_ = parent.onCancel([weak] {
    if (auto s = weak.lock()) s->cancel();
  });
}

CancelSource::~CancelSource() {
  parentLink_.reset();
}

void CancelSource::cancel() {
  if (state_) state_->cancel();
}

}  // namespace tessivar
