#pragma once
// Bounded polling for work done by worker threads.

#include <chrono>
#include <functional>
#include <thread>

namespace korvane::testing {

// Polls until condition holds or timeout_ms passed; returns the last result.
inline bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

}  // namespace korvane::testing
