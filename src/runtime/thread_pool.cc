#include "runtime/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

namespace vexo {

struct ThreadPool::State {
  std::string name;
  std::size_t max_threads = 1;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

ThreadPool::ThreadPool(std::string name, std::size_t max_threads)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->jobs.clear();
  }
  state_->changed.notify_all();
}

void ThreadPool::submit(std::function<void()> job) {
  bool start_thread = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->jobs.push_back(std::move(job));
    // Every waiting job needs a thread of its own while the pool may still grow.
    if (state_->jobs.size() > state_->idle && state_->threads < state_->max_threads) {
      ++state_->threads;
      start_thread = true;
    }
  }
  if (start_thread) {
    // Each thread keeps the state alive, so a pool can be destroyed while a job still runs.
    std::thread([state = state_] { work(state); }).detach();
  } else {
    state_->changed.notify_one();
  }
}

void ThreadPool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    state->changed.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
    --state->idle;
    if (state->stopping) {
      --state->threads;
      return;
    }
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& error) {
      std::cerr << "a " << state->name << " job panicked: " << error.what() << std::endl;
    } catch (...) {
      std::cerr << "a " << state->name << " job panicked" << std::endl;
    }
    job = nullptr;
    lock.lock();
  }
}

// Task commands block on their server calls (4 seconds at most each) and the watcher holds one
// worker for the whole run, so the worker pool is generous; blocking jobs are rarer.
PoolRuntime::PoolRuntime() : workers_("worker", 32), blocking_("blocking", 16) {}

void PoolRuntime::spawn(std::function<void()> job) { workers_.submit(std::move(job)); }

void PoolRuntime::spawn_blocking(std::function<void()> job) { blocking_.submit(std::move(job)); }

}  // namespace vexo
