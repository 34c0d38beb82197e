#pragma once
// The watcher's wake-up notifier. A signal given while nobody waits is stored (one at most), so the
// next wait ends at once; several signals before that wait count as one.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vexo {

class Notifier {
 public:
  // Wakes the current waiter, or stores one wake-up for the next wait.
  void notify();
  // Waits until notified or until `timeout` passes; true when it was notified.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;
};

}  // namespace vexo
