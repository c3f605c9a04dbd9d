#pragma once
// A job's tries to reach its server (an e-mail's connection, an FTP logon): a few of them with a
// pause between, given up early when the job says so (over its deadline).
// Thread-safety: the job's own thread.

#include <cstdint>
#include <functional>

namespace korvane {

// Waits between tries; SleepForMs really pauses, even under a test's fake clock, which nobody
// moves while a job waits. Tests pass one that only counts.
using RetryWait = std::function<void(uint32_t wait_ms)>;
void SleepForMs(uint32_t wait_ms);

// Runs attempt until it succeeds, at most attempts times, with wait(wait_ms) between tries
// (no pause without a wait). After each failed try failed(last) reports it (last: no try is
// left) and answers whether to give up now. True when a try succeeded.
bool TryAttempts(int attempts, const RetryWait& wait, uint32_t wait_ms,
                 const std::function<bool()>& attempt,
                 const std::function<bool(bool last)>& failed);

}  // namespace korvane
