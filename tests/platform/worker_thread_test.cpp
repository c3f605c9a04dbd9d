#include "platform/worker_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>

#include "tests/support/wait.h"

namespace korvane {
namespace {

TEST(CountedJob, JobThatThrowsStillCountsOffAndLeavesTheProgramRunning) {
  std::mutex mutex;
  int count = 0;
  const auto ended = [&] {
    return testing::WaitUntil([&] {
      std::lock_guard<std::mutex> guard(mutex);
      return count == 0;
    });
  };
  for (const auto& throwing : {std::function<void()>([] { throw std::bad_alloc(); }),
                               std::function<void()>([] { throw std::runtime_error("x"); }),
                               std::function<void()>([] { throw 42; })}) {
    ASSERT_TRUE(StartCountedJob(WorkerThreads(), mutex, count, 1, [&] { return throwing; }));
    EXPECT_TRUE(ended());
  }
  // A bare worker that throws ends only itself.
  ASSERT_TRUE(StartWorkerThread([] { throw std::bad_alloc(); }));
  EXPECT_TRUE(WaitForWorkerThreads(10000));
}

// A job that hangs (a fetch the watchdog gave up) holds only its own worker: each next job
// runs on an idle worker or a new one, never behind it.
TEST(WorkerPool, AHangingJobDoesNotHoldUpTheNextOnes) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  int done = 0;
  ASSERT_TRUE(StartWorkerThread([&] {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [&] { return release; });
  }));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(StartWorkerThread([&] {
      std::lock_guard<std::mutex> guard(mutex);
      ++done;
    }));
    EXPECT_TRUE(testing::WaitUntil([&] {
      std::lock_guard<std::mutex> guard(mutex);
      return done == i;
    }));
  }
  EXPECT_TRUE(testing::WaitUntil([] { return RunningWorkerThreads() == 1; }));
  {
    std::lock_guard<std::mutex> guard(mutex);
    release = true;
  }
  changed.notify_all();
  EXPECT_TRUE(WaitForWorkerThreads(10000));
}

}  // namespace
}  // namespace korvane
