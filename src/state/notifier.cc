/*
 * notify sets pending_ under the lock and wakes after releasing it; wait_for clears the flag
 * whether woken or timed out.
 */
#include "state/notifier.h"

namespace vexo {

void Notifier::notify() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  changed_.notify_all();
}

bool Notifier::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  bool woken = changed_.wait_for(lock, timeout, [this] { return pending_; });
  pending_ = false;
  return woken;
}

}  // namespace vexo
