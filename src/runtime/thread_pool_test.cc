/*
 * Checks the pool runtime in three ways: jobs run side by side on separate threads, a throwing job
 * does not stop the jobs after it, and a pool held to one thread runs queued jobs in order.
 */
#include "runtime/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

namespace vexo {
namespace {

TEST(ThreadPool, RunsJobsSideBySideAndSurvivesAThrowingJob) {
  PoolRuntime runtime;
  // Two jobs that each wait for the other can only finish when they run at the same time.
  std::promise<void> first_started, second_started;
  auto first = first_started.get_future().share();
  auto second = second_started.get_future().share();
  std::promise<void> both_done;
  std::atomic<int> done = 0;
  auto finish = [&] {
    if (++done == 2) both_done.set_value();
  };
  // Thrown first, so the two later jobs can only meet if the pool went on after it.
  runtime.spawn([] { throw std::runtime_error("boom"); });
  runtime.spawn([&] {
    first_started.set_value();
    second.wait();
    finish();
  });
  runtime.spawn([&] {
    second_started.set_value();
    first.wait();
    finish();
  });
  EXPECT_EQ(both_done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(ThreadPool, JobsBeyondTheLimitWaitTheirTurn) {
  // One thread only, so the second job waits in the queue until the first, blocked on `released`,
  // returns and has stored 1.
  ThreadPool pool("test", 1);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> order = 0;
  std::promise<int> second_saw;
  pool.submit([&, released] {
    released.wait();
    order = 1;
  });
  pool.submit([&] { second_saw.set_value(order.load()); });
  release.set_value();
  auto seen = second_saw.get_future();
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(seen.get(), 1);
}

}  // namespace
}  // namespace vexo
