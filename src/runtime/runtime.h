#pragma once
// The asynchronous runtime as the program's code sees it: a worker pool for task commands and the
// watcher, a blocking pool for slow OS jobs, and sleeping. Tests hand in an implementation that
// runs jobs inline or on threads of their own.

#include <chrono>
#include <functional>

namespace vexo {

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Runs `job` on the worker pool. A job that throws is reported as a panicked job and ends there.
  virtual void spawn(std::function<void()> job) = 0;
  // Runs `job` on the blocking pool, for short jobs that block (service queries, elevated runs).
  virtual void spawn_blocking(std::function<void()> job) = 0;
};

}  // namespace vexo
