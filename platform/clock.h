#pragma once
// Time as the camera engine sees it: a 32-bit wrapping millisecond counter for all waiting,
// and the local calendar for running times and texts.
// Thread-safety: every method may be called from any thread.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace korvane {

struct CalendarTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 = Sunday .. 6 = Saturday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since some start, wrapping at 2^32; compare only differences.
  virtual uint32_t NowMs() = 0;
  // Seconds since the epoch (for running times).
  virtual int64_t EpochSeconds() = 0;
  // Milliseconds since the epoch, for time stamps that tell events of one second apart.
  virtual int64_t EpochMs() { return EpochSeconds() * 1000; }
  // Local calendar time now.
  virtual CalendarTime LocalNow() = 0;
};

// Elapsed milliseconds from stamp to now in the counter's wrapping arithmetic.
inline uint32_t ElapsedMs(uint32_t now, uint32_t stamp) { return now - stamp; }

class SystemClock : public Clock {
 public:
  uint32_t NowMs() override;
  int64_t EpochSeconds() override;
  int64_t EpochMs() override;
  CalendarTime LocalNow() override;
};

// A clock moved by hand; the calendar advances with the milliseconds.
class FakeClock : public Clock {
 public:
  explicit FakeClock(uint32_t start_ms = 1000, CalendarTime start = CalendarTime{});
  uint32_t NowMs() override { return ms_.load(); }
  int64_t EpochSeconds() override;
  CalendarTime LocalNow() override;
  void AdvanceMs(uint32_t ms);
  void SetMs(uint32_t ms) { ms_.store(ms); }
  void SetCalendar(const CalendarTime& t);

 private:
  std::atomic<uint32_t> ms_;
  std::mutex mutex_;
  int64_t epoch_seconds_ = 0;   // GUARDED_BY(mutex_)
  uint64_t sub_second_ms_ = 0;  // GUARDED_BY(mutex_)
};

CalendarTime CalendarFromEpoch(int64_t epoch_seconds);  // local time
int64_t EpochFromCalendar(const CalendarTime& t);       // local time

}  // namespace korvane
