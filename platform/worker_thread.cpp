#include "platform/worker_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace korvane {

namespace {

std::atomic<int> running_workers{0};

// The deepest job (a TLS handshake, libjpeg, a text overlay painted on a picture) uses well
// under a tenth of this; the default 8 MiB per thread would cost address space a small 32-bit
// machine with fifty cameras does not have.
constexpr size_t kWorkerStackBytes = 1u << 20;
// An idle worker ends after this long; below it, the fetches and tests of a camera polled
// every few seconds find one waiting instead of creating a thread each time.
constexpr auto kIdleLife = std::chrono::seconds(20);

// Workers that outlive their job. A job that hangs holds only its own worker: a job that finds
// no idle worker gets a new one, so the pool never waits for a job to end and is as large as
// the most jobs that ever ran at once (bounded by the callers' own limits).
class WorkerPool {
 public:
  bool Run(std::function<void()>& job) {
    std::unique_lock<std::mutex> guard(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= static_cast<int>(jobs_.size())) {
      guard.unlock();
      // Woken after the lock fell, the worker does not block on it at once: one switch to
      // the worker instead of two.
      wake_.notify_one();
      return true;
    }
    if (StartThread()) return true;
    job = std::move(jobs_.back());
    jobs_.pop_back();
    return false;
  }

 private:
  // REQUIRES: mutex_ held.
  bool StartThread() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, &WorkerPool::Main, this) == 0;
    pthread_attr_destroy(&attributes);
    return started;
  }

  static void* Main(void* self) {
    // Below normal: the main thread's heartbeat and the window come first.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
    static_cast<WorkerPool*>(self)->Serve();
    return nullptr;
  }

  void Serve() {
    std::unique_lock<std::mutex> guard(mutex_);
    for (;;) {
      if (jobs_.empty()) {
        ++idle_;
        const bool woken = wake_.wait_for(guard, kIdleLife, [this] { return !jobs_.empty(); });
        --idle_;
        if (!woken) return;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      guard.unlock();
      // An exception leaving a thread would end the whole program; the jobs report their own
      // failures, this is the last net.
      try {
        job();
      } catch (...) {
      }
      try {
        job = nullptr;  // release what the job held before it counts as ended
      } catch (...) {
      }
      --running_workers;
      guard.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // GUARDED_BY(mutex_)
  int idle_ = 0;                            // GUARDED_BY(mutex_): workers waiting for a job
};

// Never destroyed: idle workers still wait on it while the program exits.
WorkerPool& Pool() {
  static WorkerPool* pool = new WorkerPool;
  return *pool;
}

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
    if (Pool().Run(body)) return true;
  } catch (const std::bad_alloc&) {
  }
  --running_workers;
  return false;
}
Workers& WorkerThreads() {
  class Threads : public Workers {
   public:
    bool Start(std::function<void()> job) override { return StartWorkerThread(std::move(job)); }
  };
  static Threads threads;
  return threads;
}

bool StartCountedJob(Workers& workers, std::mutex& mutex, int& count, int limit,
                     const std::function<std::function<void()>()>& make_job, bool* count_full) {
  std::lock_guard<std::mutex> guard(mutex);
  if (count_full) *count_full = count >= limit;
  if (count >= limit) return false;
  std::function<void()> job = make_job();
  // The count rises before the worker can end; the worker waits for this lock to fall again.
  const bool started = workers.Start([job = std::move(job), &mutex, &count]() {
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
