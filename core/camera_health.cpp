/*
 * Decides a camera's health changes from the pictures, failures and ticks it is fed, and formats
 * them as text. Each feeding method first calls Advance, which adds the elapsed counter time,
 * capped at kLongestStepMs, to awake_ms_. Every waiting period (lost_after_s, back_after_s, the
 * reminder) is measured on that awake counter, while reported times are epoch ms. Failure counts
 * failures in a row and asks LostIfDue. Picture resets that count, ends an outage after
 * back_after_s of good pictures, and follows repeated hashes into frozen and unfrozen. Watch and
 * Resume carry a known lost or frozen state across a restart.
 */
#include "core/camera_health.h"

#include <cstdio>

#include "platform/clock.h"

namespace korvane {

namespace {

// One day in ms: the age at which LostSinceText shows a date instead of a time.
constexpr int64_t kDayMs = 24LL * 3600 * 1000;

uint64_t SecondsMs(int32_t seconds) {
  // Non-positive seconds give 0, so a wait of 0 is already met by the first picture or tick. The
  // multiplication is done in 64 bits.
  return seconds <= 0 ? 0u : static_cast<uint64_t>(seconds) * 1000u;
}

}  // namespace

const char* HealthEventName(HealthEvent event) {
  switch (event) {
    case HealthEvent::kLost:
      return "lost";
    case HealthEvent::kBack:
      return "back";
    case HealthEvent::kFrozen:
      return "frozen";
    case HealthEvent::kStillLost:
      return "still-lost";
    case HealthEvent::kUnfrozen:
      return "unfrozen";
  }
  // Reached only for a value outside the enum.
  return "";
}

std::string LostSinceText(int64_t since_ms, int64_t now_ms) {
  // CalendarFromEpoch takes seconds. Example: lost 3 hours ago gives "lost since 09:15", and lost
  // 25 hours ago gives the date.
  const CalendarTime t = CalendarFromEpoch(since_ms / 1000);
  char text[48];
  if (now_ms - since_ms >= kDayMs) {
    std::snprintf(text, sizeof text, "lost since %04d-%02d-%02d", t.year, t.month, t.day);
  } else {
    std::snprintf(text, sizeof text, "lost since %02d:%02d", t.hour, t.minute);
  }
  return text;
}

std::string DurationText(int64_t ms) {
  // Negative durations show as "0 s". Example: 200000 ms gives "3 min 20 s", and 7500 s gives "2 h
  // 5 min" with the seconds dropped.
  const int64_t seconds = ms < 0 ? 0 : ms / 1000;
  char text[48];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
  } else if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%lld min %lld s", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld h %lld min", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds % 3600 / 60));
  }
  return text;
}

std::string HealthTimeText(int64_t epoch_ms) {
  const CalendarTime t = CalendarFromEpoch(epoch_ms / 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

std::string HealthProtocolText(const HealthChange& change) {
  switch (change.event) {
    case HealthEvent::kLost:
      return "camera lost: no picture since " + HealthTimeText(change.since_ms) + " (" +
             change.reason + ")";
    case HealthEvent::kStillLost:
      return "camera still lost: no picture since " + HealthTimeText(change.since_ms) + " (" +
             change.reason + ")";
    case HealthEvent::kBack:
      return "camera back after " + DurationText(change.at_ms - change.since_ms);
    case HealthEvent::kFrozen:
      return "camera frozen: same picture " + std::to_string(change.same_pictures) + " times";
    case HealthEvent::kUnfrozen:
      return "camera moving again after " + DurationText(change.at_ms - change.since_ms);
  }
  return "";
}

void CameraHealth::Watch(uint32_t now_ms, int64_t epoch_ms) {
  // Sets the counter base so the next Advance counts from here. It also drops any return in
  // progress. When not lost, the lost_after_s wait starts now; when lost, the outage keeps its
  // start.
  last_now_ = now_ms;
  watching_ = true;
  failures_ = 0;
  first_good_awake_.reset();
  if (!lost_) {
    last_good_awake_ = awake_ms_;
    last_good_epoch_ = epoch_ms;
  }
}

// Default state, with watching_ false, so the next Advance only takes a base and adds no time.
void CameraHealth::Forget() { *this = CameraHealth(); }

void CameraHealth::Resume(const RememberedHealth& known) {
  lost_ = known.lost;
  if (lost_) {
    last_good_epoch_ = known.lost_at_ms;
    last_reason_ = known.reason;
    // The reminder interval counts from the resume, and "since" is the earlier alert's time.
    lost_awake_ = awake_ms_;
  }
  frozen_ = known.frozen;
  // last_hash_ stays empty, so Picture's first hash is taken as the frozen picture.
  if (frozen_) frozen_since_epoch_ = known.frozen_since_ms;
}

void CameraHealth::Advance(uint32_t now_ms) {
  // The first look after Forget or construction adds no time.
  if (!watching_) {
    watching_ = true;
    last_now_ = now_ms;
    return;
  }
  const uint32_t step = ElapsedMs(now_ms, last_now_);
  // A long gap between two looks is a suspended machine or a stalled program, not time the
  // camera was watched without answering.
  awake_ms_ += step < kLongestStepMs ? step : kLongestStepMs;
  last_now_ = now_ms;
}

std::optional<HealthChange> CameraHealth::LostIfDue(int64_t epoch_ms, const HealthLimits& limits,
                                                    bool forced) {
  if (lost_) return std::nullopt;
  // Both conditions are needed unless forced. Example with limits 3 and 60: the third failure does
  // not lose the camera until 60 s of awake time have passed since the last good picture, and Tick
  // catches it once they have.
  const int32_t needed = limits.lost_after_failures < 1 ? 1 : limits.lost_after_failures;
  if (!forced &&
      (failures_ < needed || awake_ms_ - last_good_awake_ < SecondsMs(limits.lost_after_s))) {
    return std::nullopt;
  }
  lost_ = true;
  // Starts the still-lost reminder interval.
  lost_awake_ = awake_ms_;
  first_good_awake_.reset();
  HealthChange change;
  change.event = HealthEvent::kLost;
  change.at_ms = epoch_ms;
  change.since_ms = last_good_epoch_;
  change.reason = last_reason_.empty() ? "no picture" : last_reason_;
  return change;
}

std::vector<HealthChange> CameraHealth::Picture(uint32_t now_ms, int64_t epoch_ms,
                                                std::optional<uint64_t> hash,
                                                const HealthLimits& limits) {
  Advance(now_ms);
  std::vector<HealthChange> changes;
  // Any decoded picture ends the failure run.
  failures_ = 0;
  if (lost_) {
    if (!first_good_awake_) first_good_awake_ = awake_ms_;
    // Measured from the first good picture of the return; Failure resets it. Example with
    // back_after_s 10: good pictures at awake 100 s, 105 s and 110 s give kBack at 110 s.
    if (awake_ms_ - *first_good_awake_ >= SecondsMs(limits.back_after_s)) {
      HealthChange change;
      change.event = HealthEvent::kBack;
      change.at_ms = epoch_ms;
      change.since_ms = last_good_epoch_;
      changes.push_back(change);
      lost_ = false;
      first_good_awake_.reset();
    }
  }
  // While lost the outage keeps its start; the returning pictures count once it is over.
  if (!lost_) {
    last_good_awake_ = awake_ms_;
    last_good_epoch_ = epoch_ms;
  }
  // With hashing off or no hash, the frozen state is dropped without an unfrozen change.
  if (limits.frozen_after_pictures <= 0 || !hash) {
    last_hash_.reset();
    same_count_ = 0;
    frozen_ = false;
    moving_awake_.reset();
    return changes;
  }
  const int32_t needed = limits.frozen_after_pictures < 2 ? 2 : limits.frozen_after_pictures;
  if (frozen_ && !last_hash_) {
    // Frozen when the program last ran: its first picture is taken for the one it was stuck on.
    last_hash_ = hash;
    same_count_ = needed;
    same_since_epoch_ = epoch_ms;
    return changes;
  }
  // A new hash restarts the count at 1. While frozen, the first new hash opens the moving-again
  // window.
  if (last_hash_ && *last_hash_ == *hash) {
    ++same_count_;
  } else {
    last_hash_ = hash;
    same_count_ = 1;
    same_since_epoch_ = epoch_ms;
    if (frozen_ && !moving_awake_) moving_awake_ = awake_ms_;
  }
  if (!frozen_) {
    // Example with 5: the fifth identical hash gives kFrozen with same_pictures 5, since the epoch
    // of the first of them.
    if (same_count_ >= needed) {
      frozen_ = true;
      frozen_since_epoch_ = same_since_epoch_;
      HealthChange change;
      change.event = HealthEvent::kFrozen;
      change.at_ms = epoch_ms;
      change.since_ms = same_since_epoch_;
      change.same_pictures = same_count_;
      changes.push_back(change);
    }
  } else if (moving_awake_) {
    // Like a return from an outage: moving again only after back_after_s in which it never
    // stood still as long as frozen takes; a picture that changes now and then stays frozen.
    if (same_count_ >= needed) {
      // The window is cancelled; the next changed picture opens a new one.
      moving_awake_.reset();
    } else if (awake_ms_ - *moving_awake_ >= SecondsMs(limits.back_after_s)) {
      frozen_ = false;
      moving_awake_.reset();
      HealthChange change;
      change.event = HealthEvent::kUnfrozen;
      change.at_ms = epoch_ms;
      change.since_ms = frozen_since_epoch_;
      changes.push_back(change);
    }
  }
  return changes;
}

std::vector<HealthChange> CameraHealth::Failure(uint32_t now_ms, int64_t epoch_ms,
                                                const std::string& reason,
                                                const HealthLimits& limits) {
  Advance(now_ms);
  // The failure run grows until Picture resets it.
  ++failures_;
  last_reason_ = reason;
  // A return is good pictures in a row: one failure starts it over.
  first_good_awake_.reset();
  std::vector<HealthChange> changes;
  if (auto change = LostIfDue(epoch_ms, limits, false)) changes.push_back(std::move(*change));
  return changes;
}

std::vector<HealthChange> CameraHealth::Tick(uint32_t now_ms, int64_t epoch_ms,
                                             const HealthLimits& limits) {
  Advance(now_ms);
  std::vector<HealthChange> changes;
  if (auto change = LostIfDue(epoch_ms, limits, false)) {
    changes.push_back(std::move(*change));
  } else if (lost_ && limits.lost_remind_h > 0 &&
             awake_ms_ - lost_awake_ >= SecondsMs(limits.lost_remind_h) * 3600) {
    lost_awake_ = awake_ms_;
    HealthChange change;
    change.event = HealthEvent::kStillLost;
    change.at_ms = epoch_ms;
    change.since_ms = last_good_epoch_;
    change.reason = last_reason_.empty() ? "no picture" : last_reason_;
    changes.push_back(change);
  }
  return changes;
}

std::vector<HealthChange> CameraHealth::StoppedByFailureLimit(uint32_t now_ms, int64_t epoch_ms,
                                                              const HealthLimits& limits) {
  Advance(now_ms);
  std::vector<HealthChange> changes;
  // Forced: lost at once whatever the counts, unless already lost.
  if (auto change = LostIfDue(epoch_ms, limits, true)) changes.push_back(std::move(*change));
  return changes;
}

}  // namespace korvane
