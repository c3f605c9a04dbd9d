#pragma once
// Worker threads at lowered priority, as the fetch, test, e-mail and FTP jobs use. Workers are
// kept a while after their job and take the next one, so a camera's fetches and tests do not
// create a thread each; a job that never ends holds only its own worker.

#include <functional>
#include <mutex>

#include "platform/workers.h"

namespace korvane {

// Starts body on an idle worker, or on a new one when none is idle; false when no thread could
// be created (the caller treats that as a failed fetch or a skipped test). An exception
// thrown by body ends the job, not the program.
bool StartWorkerThread(std::function<void()> body);

// A job that holds a place in a job count: when `count` (guarded by `mutex`) is below
// `limit`, make_job builds the job (only then, so a full count costs nothing), it starts on
// `workers` and the count rises; it falls when the job ends, whatever its outcome (an exception
// included). The mutex and count must outlive the job. False when the count is full (then
// *count_full, when given, is set) or no thread could be started.
bool StartCountedJob(Workers& workers, std::mutex& mutex, int& count, int limit,
                     const std::function<std::function<void()>()>& make_job,
                     bool* count_full = nullptr);

// Jobs started and not yet ended (what they held released), program-wide; lets tests and a
// clean exit wait.
int RunningWorkerThreads();
// Waits until no worker thread runs or timeout_ms passed; true when none runs.
bool WaitForWorkerThreads(int timeout_ms);

}  // namespace korvane
