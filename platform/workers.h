#pragma once
// Where the fetch, test, e-mail and FTP jobs run: the program's worker threads, or in tests a
// queue the test runs when it says so, in place of waiting for threads to end.
// Thread-safety: Start may be called from any thread.

#include <functional>

namespace korvane {

class Workers {
 public:
  virtual ~Workers() = default;
  // Starts job; false when it could not start (the caller treats that as a failed fetch or a
  // skipped test). An exception thrown by job ends the job, not the program.
  virtual bool Start(std::function<void()> job) = 0;
};

// The program's worker threads (StartWorkerThread).
Workers& WorkerThreads();

}  // namespace korvane
