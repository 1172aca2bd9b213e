// The catch-all of background tasks: an exception escaping `fn` is logged as
// "<task> panic: <what>" and the task ends normally; the process goes on.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "base/log.h"

namespace tessivar {

template <class F>
void recoverTask(const std::string& task, F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (const std::exception& e) {
    log::line(task + " panic: " + e.what());
  } catch (...) {
    log::line(task + " panic: unknown exception");
  }
}

}  // namespace tessivar
