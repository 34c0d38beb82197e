#pragma once
// The program's asynchronous runtime: a pool of worker threads for task commands and the watcher,
// and a second pool for short jobs that block (service queries, elevated runs), so that a slow OS
// job never holds up a command.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "runtime/runtime.h"

namespace vexo {

// Threads are started on demand, up to `max_threads`; jobs beyond that wait in order. A job that
// throws is reported on the standard error stream as a panicked job and ends there; the thread
// goes on with the next job.
class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t max_threads);
  // Takes no further jobs. Idle threads end at once, busy ones after their current job; queued
  // jobs that no thread took are dropped. Does not wait for busy threads (the watcher never ends).
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> job);

 private:
  struct State;
  static void work(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

class PoolRuntime : public Runtime {
 public:
  PoolRuntime();
  void spawn(std::function<void()> job) override;
  void spawn_blocking(std::function<void()> job) override;

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace vexo
