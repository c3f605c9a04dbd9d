// Camera states and the heartbeat: preview on and off, detection on and off, and Tick.

#include <memory>
#include <optional>
#include <string>

#include "core/camera.h"
#include "core/detection_actions.h"
#include "core/program_state.h"

namespace korvane {

namespace {
constexpr uint32_t kFetchWatchdogMs = 300 * 1000;
constexpr int kMaxAbandonedFetches = 3;

uint32_t IntervalMs(int32_t seconds) {
  return seconds <= 0 ? 0u : static_cast<uint32_t>(seconds) * 1000u;
}
}  // namespace

bool QZ_IPcamera::OpenPreview() {
  if (!video_window) return false;
  if (!settings().never_show_window) video_window->Show();
  UpdateWindowTitle();
  camera_open = true;
  return true;
}

void QZ_IPcamera::StartPreview() {
  OpenPreview();
  {
    MutexLock guard(lock_);
    if (!settings().preview_active) DropNewPicture();
    failed_fetches = 0;
  }
  preview_interval_saved = settings().preview_interval_s;
  t_last_fetch = program.services.clock->NowMs();
  stopped_by_failure_limit = false;
  if (settings().health_alerts) {
    if (health_url != settings().camera_url) WatchHealthOfAddress();
    health.Watch(t_last_fetch, program.services.clock->EpochMs());
  }
  EditSettings([](CameraSettings& s) { s.preview_active = true; });
  state = kStatePreview;
}

void QZ_IPcamera::MakeFetchDueNow() {
  t_last_fetch = program.services.clock->NowMs() - IntervalMs(settings().preview_interval_s);
}

void QZ_IPcamera::StopPreview() {
  if (settings().preview_active && video_window) video_window->Hide();
  // The next picture may come much later: a video must not begin with these.
  pre_ring.Clear();
  EditSettings([](CameraSettings& s) { s.preview_active = false; });
  stopped_by_failure_limit = false;
  state = kStateOffline;
}

void QZ_IPcamera::Shutdown() {
  camera_open = false;
  EditSettings([](CameraSettings& s) {
    s.preview_active = false;
    s.detection_active = false;
  });
  pre_ring.Clear();
  if (video_window) video_window->Hide();
}

int64_t QZ_IPcamera::GetRunningTime() {
  if (!settings().detection_active || detection_start_time == 0) return 0;
  return program.services.clock->EpochSeconds() - detection_start_time;
}

void QZ_IPcamera::Tick() {
  // A picture that arrived after preview stopped is never shown; its buffers serve others.
  if (!settings().preview_active) {
    MutexLock guard(lock_);
    if (new_picture) DropNewPicture();
  }
  if (!camera_open) return;
  const uint32_t now = program.services.clock->NowMs();
  HandleMotionResults();
  if (settings().preview_active) DoPreviewWork(now);
  TuneFigures(now);
  HealthStep(now);
  if (settings().detection_active) DoTimeWindowStep(now);
  ScheduleTest(now);
}

void QZ_IPcamera::DoPreviewWork(uint32_t now) {
  bool failed = false;
  std::string reason;
  bool picture_waits = false;
  bool fetch_running = false;
  {
    MutexLock guard(lock_);
    // Watchdog: a hung fetch is given up, unless too many are already outstanding. The give-up
    // is the failed fetch and counts now; the new generation tells the abandoned thread, when
    // it ends at last, that its result is no longer wanted and not to be counted again.
    if (fetch_busy && ElapsedMs(now, t_fetch_started) >= kFetchWatchdogMs &&
        fetch_threads_running < kMaxAbandonedFetches) {
      fetch_busy = false;
      DropNewPicture();
      fetch_failed = true;
      fetch_error = "timeout";
      ++failed_fetches;
      ++fetch_generation;
    }
    failed = fetch_failed;
    if (failed) reason = fetch_error;
    if (failed) {
      if (settings().stop_preview_on_failures &&
          failed_fetches >= static_cast<uint32_t>(settings().max_failed_fetches))
        unreachable = true;
      fetch_failed = false;
    }
  }
  if (failed) {
    HealthFetchFailed(now, reason);
    // A lost camera's window keeps its last picture, greyed, and says since when.
    if (video_window && !(settings().health_alerts && health.lost())) {
      video_window->SetNoPicture();
      video_window->Repaint();
    }
  }
  bool processed = false;
  bool decoded = false;
  bool damaged = false;
  std::optional<uint64_t> hash;
  {
    MutexLock guard(lock_);
    if (new_picture && !fetch_busy && program.picture_budget.HasTimeFor(*this)) {
      decoded = picture_decoded.decoded;
      damaged = picture_decoded.damaged;
      hash = fetch_hash;
      ProcessPicture();
      processed = true;
    }
    picture_waits = new_picture;
    fetch_running = fetch_busy;
  }
  if (processed) HealthPicture(now, decoded, hash, damaged);
  // Outside the camera lock: the recorder takes the AVI lock first.
  if (processed && recording_active && program.services.actions) {
    program.services.actions->RecordNextFrame(*this);
  }
  if (processed && post_pictures_left > 0 && settings().action_picture &&
      settings().detection_active && program.services.actions) {
    program.services.actions->PictureAfterDetection(*this);
  }
  if (!fetch_running && !picture_waits &&
      ElapsedMs(now, t_last_fetch) >= IntervalMs(settings().preview_interval_s) &&
      program.picture_budget.HasTimeFor(*this)) {
    StartFetch(now);
  }
}

void QZ_IPcamera::StartFetch(uint32_t now) {
  t_last_fetch = now;
  // The thread keeps the camera alive: a camera deleted meanwhile lives until it ends.
  std::shared_ptr<QZ_IPcamera> self = weak_from_this().lock();
  FetchOrder order;
  {
    MutexLock guard(lock_);
    order.generation = ++fetch_generation;
    order.url = settings().camera_url;
    order.is_jpeg = picture_is_jpeg;
    order.display_format = settings().display_format;
    order.test_format = settings().test_format;
    order.keep_bytes = HeldPrePictures(settings().pre_pictures) > 0;
    order.ring_epoch = pre_ring.epoch();
    order.hash_wanted = settings().health_alerts && settings().frozen_after_pictures > 0;
    fetch_busy = true;
    ++fetch_threads_running;
    t_fetch_started = now;
  }
  // Started once the lock fell: the fetch thread takes it first thing and would only wait.
  if (self && program.services.workers->Start(
                  [self, order = std::move(order)]() { self->FetchPicture(order); })) {
    return;
  }
  MutexLock guard(lock_);
  --fetch_threads_running;
  fetch_failed = true;
  fetch_error = "no thread to fetch with";
  fetch_busy = false;
}

}  // namespace korvane
