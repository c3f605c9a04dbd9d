#pragma once
// A millisecond stopwatch on the program's Clock, and the text form of a number of seconds
// ("1 01:01:01" from one day on, else "01:01:01") used for running times.
// Thread-safety: one owner; the clock may be shared.

#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace korvane {

// "%d %02d:%02d:%02d" (days, hours, minutes, seconds) from 86400 seconds on, else
// "%02d:%02d:%02d". Negative values count as 0.
std::string ElapsedText(int64_t seconds);

class Stopwatch {
 public:
  explicit Stopwatch(Clock& clock) : clock_(clock) {}
  void Start() {
    started_ = true;
    tick_ = clock_.NowMs();
  }
  // A stopwatch never started counts as long elapsed.
  bool ElapsedMs(uint32_t ms) const { return !started_ || Milliseconds() >= ms; }
  bool ElapsedSeconds(uint32_t seconds) const { return ElapsedMs(seconds * 1000u); }
  uint32_t Milliseconds() const { return started_ ? clock_.NowMs() - tick_ : UINT32_MAX; }
  double Seconds() const { return Milliseconds() / 1000.0; }
  std::string Text() const { return ElapsedText(Milliseconds() / 1000u); }

 private:
  Clock& clock_;
  bool started_ = false;
  uint32_t tick_ = 0;
};

}  // namespace korvane
