#include "platform/worker_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

namespace korvane {

namespace {
std::atomic<int> running_workers{0};
}  // namespace

int RunningWorkerThreads() { return running_workers.load(); }

bool WaitForWorkerThreads(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running_workers.load() > 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool StartWorkerThread(std::function<void()> body) {
  ++running_workers;
  try {
    std::thread worker([body = std::move(body)]() mutable {
      // Below normal: the main thread's heartbeat and the window come first.
      setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
      // An exception leaving a thread would end the whole program; the jobs report their own
      // failures, this is the last net.
      try {
        body();
      } catch (...) {
      }
      try {
        body = nullptr;  // release what the job held before it counts as ended
      } catch (...) {
      }
      --running_workers;
    });
    worker.detach();
    return true;
  } catch (const std::system_error&) {
    --running_workers;
    return false;
  }
}

bool StartCountedJob(std::mutex& mutex, int& count, int limit,
                     const std::function<std::function<void()>()>& make_job) {
  std::lock_guard<std::mutex> guard(mutex);
  if (count >= limit) return false;
  std::function<void()> job = make_job();
  // The count rises before the worker can end; the worker waits for this lock to fall again.
  const bool started = StartWorkerThread([job = std::move(job), &mutex, &count]() {
    // The count falls however the job ends, or no further job could ever start.
    try {
      job();
    } catch (...) {
    }
    std::lock_guard<std::mutex> done(mutex);
    --count;
  });
  if (started) ++count;
  return started;
}

}  // namespace korvane
