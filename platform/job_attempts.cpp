/*
 * Pauses the calling thread, and runs a job's tries in a loop, asking after each failure whether
 * to stop.
 */
#include "platform/job_attempts.h"

#include <chrono>
#include <thread>

namespace korvane {

void SleepForMs(uint32_t wait_ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
}

bool TryAttempts(int attempts, const RetryWait& wait, uint32_t wait_ms,
                 const std::function<bool()>& attempt,
                 const std::function<bool(bool last)>& failed) {
  for (int tried = 1;; ++tried) {
    if (attempt()) return true;
    const bool last = tried >= attempts;
    // With attempts at 0 or less, one try still runs.
    if (failed(last) || last) return false;
    if (wait) wait(wait_ms);
  }
}

}  // namespace korvane
