// The worker pool's lingering: a worker that waits between jobs on something of its own
// gives way the moment a job needs a thread.

#include "remoting/worker_pool.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>

#include "test_threads.h"

namespace tovra::remoting::testing {
namespace {

using Clock = std::chrono::steady_clock;

TEST(WorkerPool, AJobEndsTheLingerOfTheOnlyWorkerAtOnce) {
  detail::WorkerPool pool;
  pool.Start(1);
  Event lingering, served;
  std::atomic<bool> woken_by_job{false};
  std::atomic<long long> lingered_ms{-1};
  pool.Post([&] {
    SetOnExit done(served);  // the second job cannot run before this one returns anyway
    ASSERT_TRUE(pool.BeginLinger());
    pollfd jobs{pool.JobsWaitingFd(), POLLIN, 0};
    const auto start = Clock::now();
    lingering.Set();
    // Far longer than the test may take: only the job can end this wait in time.
    woken_by_job = ::poll(&jobs, 1, 60'000) == 1;
    pool.EndLinger();
    lingered_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  });
  ASSERT_TRUE(lingering.WaitFor());
  Event second;
  pool.Post([&] { second.Set(); });
  ASSERT_TRUE(second.WaitFor());
  ASSERT_TRUE(served.WaitFor());
  EXPECT_TRUE(woken_by_job);
  EXPECT_LT(lingered_ms,
            std::chrono::duration_cast<std::chrono::milliseconds>(kEventBound).count());

  // While a job waits nobody may begin to linger; once none waits, lingering is quiet again.
  Event blocker_running, release_blocker;
  pool.Post([&] {
    blocker_running.Set();
    ASSERT_TRUE(release_blocker.WaitFor());
  });
  ASSERT_TRUE(blocker_running.WaitFor());
  Event third;
  pool.Post([&] { third.Set(); });
  EXPECT_FALSE(pool.BeginLinger());
  release_blocker.Set();
  ASSERT_TRUE(third.WaitFor());  // taken from the queue before it ran: none waits now
  ASSERT_TRUE(pool.BeginLinger());
  pollfd jobs{pool.JobsWaitingFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&jobs, 1, 0), 0);
  pool.EndLinger();
  pool.Stop();
}

TEST(WorkerPool, StoppingEndsEveryLinger) {
  detail::WorkerPool pool;
  pool.Start(2);
  Event lingering;
  std::atomic<bool> woken{false};
  pool.Post([&] {
    ASSERT_TRUE(pool.BeginLinger());
    lingering.Set();
    pollfd stop{pool.JobsWaitingFd(), POLLIN, 0};
    woken = ::poll(&stop, 1, 60'000) == 1;
    pool.EndLinger();
  });
  ASSERT_TRUE(lingering.WaitFor());
  const auto start = Clock::now();
  pool.Stop();  // joins the lingering worker
  EXPECT_TRUE(woken);
  EXPECT_LT(Clock::now() - start, kEventBound);
}

}  // namespace
}  // namespace tovra::remoting::testing
