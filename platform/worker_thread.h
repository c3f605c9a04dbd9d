#pragma once
// Detached worker threads at lowered priority, as the fetch, test, e-mail and FTP jobs use.

#include <functional>
#include <mutex>

namespace korvane {

// Starts body on a detached thread whose scheduling priority is lowered; false when no thread
// could be created (the caller treats that as a failed fetch or a skipped test). An exception
// thrown by body ends the thread, not the program.
bool StartWorkerThread(std::function<void()> body);

// A worker that holds a place in a job count: when `count` (guarded by `mutex`) is below
// `limit`, make_job builds the job (only then, so a full count costs nothing), it starts on a
// worker and the count rises; it falls when the job ends, whatever its outcome (an exception
// included). The mutex and
// count must outlive the job. False when the count is full or no thread could be started.
bool StartCountedJob(std::mutex& mutex, int& count, int limit,
                     const std::function<std::function<void()>()>& make_job);

// Worker threads started and not yet ended, program-wide; lets tests and a clean exit wait.
int RunningWorkerThreads();
// Waits until no worker thread runs or timeout_ms passed; true when none runs.
bool WaitForWorkerThreads(int timeout_ms);

}  // namespace korvane
