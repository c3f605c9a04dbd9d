#include "platform/worker_thread.h"

#include <gtest/gtest.h>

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
    ASSERT_TRUE(StartCountedJob(mutex, count, 1, [&] { return throwing; }));
    EXPECT_TRUE(ended());
  }
  // A bare worker that throws ends only itself.
  ASSERT_TRUE(StartWorkerThread([] { throw std::bad_alloc(); }));
  EXPECT_TRUE(WaitForWorkerThreads(10000));
}

}  // namespace
}  // namespace korvane
