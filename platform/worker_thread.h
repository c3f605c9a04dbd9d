#pragma once
// Detached worker threads at lowered priority, as the fetch, test, e-mail and FTP jobs use.

#include <functional>

namespace korvane {

// Starts body on a detached thread whose scheduling priority is lowered; false when no thread
// could be created (the caller treats that as a failed fetch or a skipped test).
bool StartWorkerThread(std::function<void()> body);

// Worker threads started and not yet ended, program-wide; lets tests and a clean exit wait.
int RunningWorkerThreads();
// Waits until no worker thread runs or timeout_ms passed; true when none runs.
bool WaitForWorkerThreads(int timeout_ms);

}  // namespace korvane
