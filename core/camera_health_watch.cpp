// The camera's side of its health watch: what the heartbeat feeds CameraHealth, and the one
// place its changes are announced.

#include <mutex>

#include "core/camera.h"
#include "core/camera_events.h"
#include "core/detection_actions.h"
#include "core/notifications.h"
#include "core/program_state.h"

namespace korvane {

HealthLimits QZ_IPcamera::HealthLimitsOf() const {
  HealthLimits limits;
  limits.lost_after_failures = settings().lost_after_failures;
  limits.lost_after_s = settings().lost_after_s;
  limits.back_after_s = settings().back_after_s;
  limits.frozen_after_pictures = settings().frozen_after_pictures;
  limits.lost_remind_h = settings().lost_remind_h;
  return limits;
}

bool QZ_IPcamera::HealthLost() const {
  return settings().health_alerts && (settings().preview_active || stopped_by_failure_limit) &&
         health.lost();
}

void QZ_IPcamera::HealthStep(uint32_t now) {
  if (!settings().health_alerts) {
    // Turned off: the next time it is on, it starts afresh.
    if (!health_url.empty()) {
      health.Forget();
      health_url.clear();
    }
    return;
  }
  if (health_url != settings().camera_url) {
    // Another camera at another address: what was known of the old one says nothing of it.
    const bool was_lost = health.lost();
    WatchHealthOfAddress();
    if (settings().preview_active) health.Watch(now, program.services.clock->EpochMs());
    if (was_lost && video_window) video_window->SetNoPicture();
  }
  if (!settings().preview_active && !stopped_by_failure_limit) return;
  AnnounceHealth(health.Tick(now, program.services.clock->EpochMs(), HealthLimitsOf()));
}

void QZ_IPcamera::WatchHealthOfAddress() {
  const bool first = health_url.empty();
  health.Forget();
  health_url = settings().camera_url;
  if (!first || settings().own_id == 0) return;
  const auto known = program.remembered_health.find(settings().own_id);
  if (known == program.remembered_health.end()) return;
  health.Resume(known->second);
  program.remembered_health.erase(known);
}

void QZ_IPcamera::HealthFetchFailed(uint32_t now, const std::string& reason) {
  if (!settings().health_alerts || health_url != settings().camera_url) return;
  AnnounceHealth(health.Failure(now, program.services.clock->EpochMs(), reason, HealthLimitsOf()));
}

void QZ_IPcamera::HealthPicture(uint32_t now, bool decoded, std::optional<uint64_t> hash,
                                bool damaged) {
  if (!settings().health_alerts || health_url != settings().camera_url) return;
  if (!decoded) {
    HealthFetchFailed(now, damaged ? "damaged picture" : "not a picture");
    return;
  }
  // The first picture of a return is compared with nothing older: the scene may have changed
  // while the camera was away, which is no motion.
  if (health.lost() && health.failures_in_row() > 0) fresh_reference_wanted = true;
  AnnounceHealth(health.Picture(now, program.services.clock->EpochMs(), hash, HealthLimitsOf()));
}

void QZ_IPcamera::OnStoppedByFailureLimit() {
  stopped_by_failure_limit = true;
  if (!settings().health_alerts) return;
  if (health_url != settings().camera_url) WatchHealthOfAddress();
  const uint32_t now = program.services.clock->NowMs();
  AnnounceHealth(
      health.StoppedByFailureLimit(now, program.services.clock->EpochMs(), HealthLimitsOf()));
}

void QZ_IPcamera::AnnounceHealth(const std::vector<HealthChange>& changes) {
  for (const HealthChange& change : changes) AnnounceHealth(change);
}

void QZ_IPcamera::AnnounceHealth(HealthChange change) {
  change.event_id = LogHealth(*this, change);
  if (change.event == HealthEvent::kLost && video_window) {
    MutexLock guard(lock_);
    const bool grey = GreyLevelsOfFormat(settings().display_format) != 0;
    video_window->ShowConnectionLost(grey ? picture_fetched : *picture_current,
                                     "Connection " + LostSinceText(change.since_ms, change.at_ms));
  }
  if (program.services.actions) program.services.actions->HealthChanged(*this, change);
  NotifyCamera(*this, HealthEventName(change.event), change.event_id);
  if (program.health_observer) program.health_observer(*this, change);
}

}  // namespace korvane
