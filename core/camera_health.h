#pragma once
// A camera's health: lost after failed fetches in a row and a while without a good picture,
// back after a while of good pictures, frozen when the same bytes arrive picture after picture,
// unfrozen after a while in which they never did, and a reminder while it stays lost. CameraHealth
// only decides, from what it is fed; the camera announces each HealthChange it returns, in one
// place (QZ_IPcamera::AnnounceHealth).
//
// Time is counted on the millisecond counter, one step of at most kLongestStepMs at a time:
// a suspended machine (or a stopped program) resumes without every camera having been "without
// a picture" for hours. Lost still needs failed fetches in a row, so time alone never loses a
// camera.
// Thread-safety: none; main-thread data of its camera.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

enum class HealthEvent { kLost, kBack, kFrozen, kStillLost, kUnfrozen };
// "lost", "back", "frozen", "still-lost", "unfrozen"
const char* HealthEventName(HealthEvent event);

// The camera's settings that drive the machine (korvane.json fields of the same names).
struct HealthLimits {
  int32_t lost_after_failures = 3;
  int32_t lost_after_s = 60;
  int32_t back_after_s = 10;
  int32_t frozen_after_pictures = 0;  // 0 = off; 1 counts as 2 (the same picture twice)
  int32_t lost_remind_h = 0;          // 0 = never
};

// One change, as it is announced.
struct HealthChange {
  HealthEvent event = HealthEvent::kLost;
  // Epoch ms of the event, and of the last good picture (lost, still-lost, back; the start of
  // watching when none came) or of the first of the same pictures (frozen, unfrozen).
  int64_t at_ms = 0;
  int64_t since_ms = 0;
  // Why the last fetch failed (lost, still-lost).
  std::string reason;
  // Frozen: how many times the same picture came.
  int32_t same_pictures = 0;
  // The event log's id of this change's row, 0 when not logged; set by the announcer.
  int64_t event_id = 0;
};

// "lost since HH:MM" (or "lost since YYYY-MM-DD" once a day old) from epoch ms, local time.
std::string LostSinceText(int64_t since_ms, int64_t now_ms);
// "3 min 20 s", "2 h 5 min", "45 s": a duration for people.
std::string DurationText(int64_t ms);
// Local "YYYY-MM-DD HH:MM:SS" of epoch ms.
std::string HealthTimeText(int64_t epoch_ms);
// The protocol line of a change: "camera lost: no picture since <time> (<reason>)", ...
std::string HealthProtocolText(const HealthChange& change);

// What the event log last said of a camera's health when the program starts: a restart is no
// change of its own, so what was told stays told.
struct RememberedHealth {
  bool lost = false;
  int64_t lost_at_ms = 0;  // the lost alert's time: the log keeps no older "last good picture"
  std::string reason;
  bool frozen = false;
  int64_t frozen_since_ms = 0;
};

class CameraHealth {
 public:
  static constexpr uint32_t kLongestStepMs = 10 * 1000;

  // Starts (or resumes) watching, at preview start. A camera already lost stays lost: a
  // restart is no outage of its own. Otherwise the time without a picture counts from now.
  void Watch(uint32_t now_ms, int64_t epoch_ms);
  // Forgets everything silently: the camera's address changed, or alerts were turned off.
  void Forget();
  // Takes up what was told before the program started; on a forgotten watch, before Watch.
  void Resume(const RememberedHealth& known);

  // A picture that decoded. `hash` is of its downloaded bytes; nullopt when not hashed.
  std::vector<HealthChange> Picture(uint32_t now_ms, int64_t epoch_ms, std::optional<uint64_t> hash,
                                    const HealthLimits& limits);
  // A fetch that failed (no answer, refused, HTTP error, not a picture), with why.
  std::vector<HealthChange> Failure(uint32_t now_ms, int64_t epoch_ms, const std::string& reason,
                                    const HealthLimits& limits);
  // Time passing: lost once enough time went by after enough failures, and the reminder.
  std::vector<HealthChange> Tick(uint32_t now_ms, int64_t epoch_ms, const HealthLimits& limits);
  // Preview was stopped by the failure limit: lost now, if not yet.
  std::vector<HealthChange> StoppedByFailureLimit(uint32_t now_ms, int64_t epoch_ms,
                                                  const HealthLimits& limits);

  bool lost() const { return lost_; }
  bool frozen() const { return frozen_; }
  // Epoch ms of the last good picture (or the start of watching): what "lost since" shows.
  int64_t last_good_ms() const { return last_good_epoch_; }
  int32_t failures_in_row() const { return failures_; }

 private:
  // Moves the awake counter to now, at most kLongestStepMs at a time.
  void Advance(uint32_t now_ms);
  std::optional<HealthChange> LostIfDue(int64_t epoch_ms, const HealthLimits& limits, bool forced);

  bool watching_ = false;
  uint32_t last_now_ = 0;
  uint64_t awake_ms_ = 0;  // counted time while watched

  uint64_t last_good_awake_ = 0;
  int64_t last_good_epoch_ = 0;
  int32_t failures_ = 0;
  std::string last_reason_;

  bool lost_ = false;
  uint64_t lost_awake_ = 0;                   // when lost or last reminded
  std::optional<uint64_t> first_good_awake_;  // while lost: the first good picture of a return

  std::optional<uint64_t> last_hash_;
  int32_t same_count_ = 0;
  int64_t same_since_epoch_ = 0;
  bool frozen_ = false;
  int64_t frozen_since_epoch_ = 0;
  std::optional<uint64_t> moving_awake_;  // while frozen: the first changed picture of a return
};

}  // namespace korvane
