/*
 * Implements the system clock: a wrapping millisecond counter from the steady clock and epoch time
 * from the system clock. It converts between epoch seconds and local calendar time. It also
 * implements a fake clock whose calendar follows the milliseconds it is advanced by, kept under a
 * mutex.
 */
#include "platform/clock.h"

#include <chrono>

#include "platform/network_deadlines.h"

namespace korvane {

uint32_t SystemClock::NowMs() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Truncating to 32 bits wraps after about 49.7 days, so callers compare only differences through
  // ElapsedMs.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t SystemClock::EpochSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t SystemClock::EpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

CalendarTime SystemClock::LocalNow() { return CalendarFromEpoch(EpochSeconds()); }

CalendarTime CalendarFromEpoch(int64_t epoch_seconds) {
  std::time_t t = static_cast<std::time_t>(epoch_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  CalendarTime c;
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  c.weekday = tm.tm_wday;
  return c;
}

int64_t EpochFromCalendar(const CalendarTime& c) {
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // -1 lets mktime decide whether daylight saving time applies to that local time.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

FakeClock::FakeClock(uint32_t start_ms, CalendarTime start) : ms_(start_ms) {
  // A default-constructed CalendarTime is replaced by a fixed start calendar.
  if (start.year == 1970 && start.month == 1 && start.day == 1) {
    start = CalendarTime{2012, 5, 1, 8, 30, 5, 2};
  }
  epoch_seconds_ = EpochFromCalendar(start);
}

int64_t FakeClock::EpochSeconds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return epoch_seconds_;
}

CalendarTime FakeClock::LocalNow() { return CalendarFromEpoch(EpochSeconds()); }

void FakeClock::AdvanceMs(uint32_t ms) {
  ms_.fetch_add(ms);
  std::lock_guard<std::mutex> lock(mutex_);
  // Leftover milliseconds carry over, so two advances of 600 ms move the calendar one second and
  // leave 200.
  sub_second_ms_ += ms;
  epoch_seconds_ += static_cast<int64_t>(sub_second_ms_ / 1000);
  sub_second_ms_ %= 1000;
}

void FakeClock::SetCalendar(const CalendarTime& t) {
  std::lock_guard<std::mutex> lock(mutex_);
  epoch_seconds_ = EpochFromCalendar(t);
  sub_second_ms_ = 0;
}

}  // namespace korvane
