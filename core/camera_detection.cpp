// Motion detection on the camera: detection start and stop, the time-window step, test
// scheduling, the test thread, the main-timer handling of its results and the dispatch of the
// detection actions in their fixed order.

#include <algorithm>
#include <memory>
#include <utility>

#include "core/archive.h"
#include "core/camera.h"
#include "core/camera_events.h"
#include "core/camera_notify.h"
#include "core/detection_actions.h"
#include "core/motion_detection.h"
#include "core/notifications.h"
#include "core/program_state.h"
#include "core/time_windows.h"
#include "platform/command_runner.h"
#include "platform/sound_player.h"

namespace korvane {

namespace {
uint32_t SecondsToMs(int32_t seconds) {
  return seconds <= 0 ? 0u : static_cast<uint32_t>(seconds) * 1000u;
}

// How long a page's request for the false-alarm figures holds; the page asks every second.
constexpr uint32_t kFiguresAskedForMs = 3000;

GuardSettings GuardSettingsOf(const CameraSettings& s) {
  GuardSettings guards;
  guards.lightswitch_percent = s.lightswitch_percent;
  guards.lightswitch_skip = s.lightswitch_skip;
  guards.max_difference_percent = s.max_difference_percent;
  guards.despeckle = s.despeckle;
  guards.largest_blob_only = s.largest_blob_only;
  return guards;
}

}  // namespace

TestOrder TestOrderOf(const CameraSettings& s) {
  TestOrder order;
  order.pixel_threshold = PixelThresholdFor(s);
  order.guards = GuardSettingsOf(s);
  order.difference_threshold = s.difference_threshold;
  order.consecutive_required = s.consecutive_required;
  order.reference_mode = s.reference_mode;
  order.show_difference = s.show_difference;
  order.difference_colour = s.difference_colour;
  order.mail_picture = (s.action_email && s.email_attach_detection_picture) ||
                       (s.action_ftp && s.ftp_send_detection_picture);
  order.keep_detected = s.action_picture || order.mail_picture;
  return order;
}

int PixelThresholdFor(const CameraSettings& s) {
  switch (s.test_format) {
    case PictureFormat::kGrey8:
      return s.pixel_threshold_8;
    case PictureFormat::kGrey4:
      return s.pixel_threshold_4;
    case PictureFormat::kGrey1:
      return 1;
    default:
      return s.pixel_threshold_24;
  }
}

bool QZ_IPcamera::LoadMask() {
  if (settings().mask_file.empty()) return false;
  Mask loaded;
  const std::string path = ResolveInProgramFolder(program, settings().mask_file);
  const Status read = ReadMaskFile(path, loaded);
  {
    MutexLock guard(lock_);
    mask.Replace() = read.ok() ? std::move(loaded) : Mask{};
  }
  // Outside the lock: a message box must not hold up the camera's workers.
  if (ExistsButUnreadable(read)) ReportUnreadableFile(program, path, read.error_number());
  return read.ok();
}

bool QZ_IPcamera::SaveMask(std::string* reason) {
  MutexLock guard(lock_);
  if (settings().mask_file.empty()) {
    if (reason) *reason = "the camera has no mask file name";
    return false;
  }
  const std::string path = ResolveInProgramFolder(program, settings().mask_file);
  if (IsUnreadableFile(program, path)) {
    if (reason) *reason = path + " could not be read, so it is not saved over";
    return false;
  }
  const Status written = WriteMaskFile(path, mask);
  if (!written.ok() && reason) *reason = written.message();
  return written.ok();
}

bool QZ_camera0::MaskFits(int width, int height) const {
  MutexLock guard(lock_);
  return mask->IsValid() && mask->width == width && mask->height == height;
}

void QZ_camera0::ForgetFailedFetches() {
  MutexLock guard(lock_);
  failed_fetches = 0;
}

void QZ_camera0::SetGuardSettings(const GuardSettings& guards) {
  EditSettings([&](CameraSettings& s) {
    s.lightswitch_percent = guards.lightswitch_percent;
    s.lightswitch_skip = guards.lightswitch_skip;
    s.max_difference_percent = guards.max_difference_percent;
    s.despeckle = guards.despeckle;
    s.largest_blob_only = guards.largest_blob_only;
  });
}

int32_t QZ_camera0::LastPictureBytes() const {
  MutexLock guard(lock_);
  return std::max(fetch_length, 0);
}

bool QZ_IPcamera::HasMask() const {
  MutexLock guard(lock_);
  // A mask without one tested cell could never detect anything.
  return mask->IsValid() &&
         std::find(mask->bytes.begin(), mask->bytes.end(), 1) != mask->bytes.end();
}

void QZ_IPcamera::ClearMask(int width, int height) {
  const CalendarTime now = program.services.clock->LocalNow();
  MutexLock guard(lock_);
  Mask& cleared = mask.Replace();
  cleared.width = width;
  cleared.height = height;
  cleared.bytes.assign(static_cast<size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0), 0);
  EditSettings([&](CameraSettings& s) {
    s.mask_file = MaskFileName(camera_id, now.hour, now.minute, now.second);
  });
}

void QZ_IPcamera::SetMaskPixel(int index, uint8_t value) {
  MutexLock guard(lock_);
  if (index >= 0 && static_cast<size_t>(index) < mask->bytes.size())
    mask.Edit().bytes[index] = value;
}

void QZ_IPcamera::FlipMask() {
  MutexLock guard(lock_);
  FlipMaskRows(mask.Edit());
}

bool QZ_IPcamera::StartDetection() {
  // Without a tested pixel nothing could ever be detected.
  if (!HasMask()) return false;
  DetectionActions* actions = program.services.actions;
  // Only the video action's recording gives way; a manual recording goes on.
  if (settings().action_record && recording_active && actions) actions->StopRecording(*this);
  EditSettings([](CameraSettings& s) { s.preview_was_active = s.preview_active; });
  StartPreview();
  EditSettings([](CameraSettings& s) { s.detection_active = true; });
  const uint32_t now = program.services.clock->NowMs();
  ResetDetectionRun(now);
  preview_interval_saved = settings().preview_interval_s;
  EditSettings([](CameraSettings& s) {
    if (s.detection_interval_s < s.preview_interval_s || s.detection_fast) {
      s.preview_interval_s = s.detection_fast ? 0 : s.detection_interval_s;
    }
  });
  OnDetectionStart();
  {
    MutexLock guard(lock_);
    test_done = false;
  }
  state = settings().preview_was_active ? kStateDetectingPreview : kStateDetecting;
  LogDetectionRun(*this, true);
  return true;
}

void QZ_IPcamera::ResetDetectionRun(uint32_t now) {
  {
    MutexLock guard(lock_);
    tested_count = 0;
    detected_count = 0;
    last_difference = 0.0f;
    consecutive_hits = 0;
    motion_seen = false;
    detection_box = MotionBox{};  // a new run marks only its own motion
    light_guard.Reset();
    suppressed_now = Suppression::kNone;
  }
  EndBurst(*this);  // a new run is a new event
  detection_start_time = program.services.clock->EpochSeconds();
  t_detection_start = now;
  t_last_test = now;
  // No pause is owed before the first detection of a run.
  t_last_detection = now - SecondsToMs(settings().pause_after_detection_s);
  // The file holds the top row first; pictures run bottom row first.
  if (LoadMask()) FlipMask();
}

void QZ_IPcamera::StopDetection() {
  DetectionActions* actions = program.services.actions;
  if (recording_active && actions) actions->StopRecording(*this);
  if (settings().detection_active) LogDetectionRun(*this, false);
  EndBurst(*this);
  EditSettings([](CameraSettings& s) { s.detection_active = false; });
  detection_start_time = 0;
  post_pictures_left = 0;
  {
    MutexLock guard(lock_);
    tested_count = 0;
    detected_count = 0;
    last_difference = 0.0f;
  }
  EditSettings([this](CameraSettings& s) { s.preview_interval_s = preview_interval_saved; });
  if (settings().preview_was_active) {
    state = kStatePreview;
  } else {
    StopPreview();
  }
  if (sound_playing) {
    if (program.services.sound) program.services.sound->StopAll();
    sound_playing = false;
  }
}

void QZ_IPcamera::DoTimeWindowStep(uint32_t now) {
  if (IsInActiveTime(settings(), program.services.clock->LocalNow())) {
    if (state == kStateWaitingOffline) {
      OpenPreview();
      {
        MutexLock guard(lock_);
        DropNewPicture();
        failed_fetches = 0;
      }
      t_last_fetch = now;
      EditSettings([](CameraSettings& s) { s.preview_active = true; });
      state = kStateDetecting;
    }
    if (state == kStateWaitingPreview) state = kStateDetectingPreview;
  } else {
    if (state == kStateDetecting) {
      StopPreview();
      state = kStateWaitingOffline;
    }
    if (state == kStateDetectingPreview) state = kStateWaitingPreview;
  }
}

void QZ_IPcamera::ScheduleTest(uint32_t now) {
  if (!settings().detection_active) return;
  if (settings().start_delay &&
      ElapsedMs(now, t_detection_start) < SecondsToMs(settings().start_delay_s))
    return;
  if (settings().pause_after_detection &&
      ElapsedMs(now, t_last_detection) < SecondsToMs(settings().pause_after_detection_s)) {
    return;
  }
  // The time-window step has just run: the detecting states are the ones inside the window.
  if (state != kStateDetecting && state != kStateDetectingPreview) return;
  bool reported = false;
  {
    MutexLock guard(lock_);
    if (!picture_ready || !picture_shown || test_busy) return;
    if (!settings().detection_fast &&
        ElapsedMs(now, t_last_test) < SecondsToMs(settings().detection_interval_s))
      return;
    // A reference of another size would never compare again (a fixed reference kept the old
    // size for the whole run): the comparison starts over from the new size.
    const Picture& tested = TestedPicture();
    const bool restarted = tested_count > 0 && (picture_reference->width != tested.width ||
                                                picture_reference->height != tested.height);
    // An empty reference (none kept after a detection) is no size change to tell of.
    reported = restarted && picture_reference->HasData();
    difference_seen = video_window && video_window->ShowsPictures();
    figures_wanted = figures_asked && ElapsedMs(now, figures_asked_ms) < kFiguresAskedForMs;
    thumbnail_wanted = program.services.events && program.settings.events_enabled;
    burst_continued = BurstContinuedAt(*this, now);
    thumbnail_above = burst_continued != 0 ? burst_peak : -1.0f;
    motion_box_wanted = settings().mark_motion;
    area_wanted = thumbnail_wanted || motion_box_wanted;
    notify_picture_wanted =
        program.services.notifications && program.services.notifications->WantsPicture();
    // A camera returning from an outage: its first picture is the new reference.
    const bool fresh = fresh_reference_wanted;
    fresh_reference_wanted = false;
    if (tested_count == 0 || restarted || fresh) {
      picture_reference.Replace().CopyFrom(tested);
      if (settings().show_difference && difference_seen) picture_difference.CopyFrom(tested);
    }
    if (restarted || fresh) consecutive_hits = 0;
    t_last_test = now;
    test_busy = true;
  }
  // Started once the lock fell: the test thread takes it first thing and would only wait.
  std::shared_ptr<QZ_IPcamera> self = weak_from_this().lock();
  const TestOrder order = TestOrderOf(settings());
  if (!self || !program.services.workers->Start([self, order]() { self->TestPicture(order); })) {
    MutexLock guard(lock_);
    test_busy = false;
  }
  if (reported && program.picture_size_observer) program.picture_size_observer(*this);
}

void QZ_IPcamera::TestPicture(const TestOrder& order) {
  const int threshold = order.pixel_threshold;
  MutexLock guard(lock_);
  picture_shown = false;
  difference_ready = false;
  detected_now = false;
  const GuardSettings& guards = order.guards;
  Picture* difference = order.show_difference && difference_seen ? &picture_difference : nullptr;
  const bool mapped = guards.AnyOn() || figures_wanted;
  if (mapped) {
    last_figures = guarded_comparison.Compare(*picture_reference, TestedPicture(), *mask, threshold,
                                              guards, difference, order.difference_colour);
    last_difference = last_figures.counted;
  } else {
    last_difference = ComparePictures(*picture_reference, TestedPicture(), *mask, threshold,
                                      difference, order.difference_colour);
    last_figures = {last_difference, last_difference, -1.0f};
  }
  const LightChangeGuard::Verdict verdict =
      light_guard.Judge(last_figures, guards, order.difference_threshold);
  suppressed_now = verdict.reason;
  bool detected = false;
  if (verdict.reason != Suppression::kNone) {
    // Held back: no detection, and no part of a run of them.
    consecutive_hits = 0;
  } else if (last_difference >= static_cast<float>(order.difference_threshold)) {
    ++consecutive_hits;
    if (consecutive_hits >= static_cast<uint32_t>(order.consecutive_required)) {
      ++detected_count;
      detected = true;
      detected_now = true;
      detected_sequence = current_sequence;
      // Only the picture action and the mail picture read the detected picture; without them
      // a copy of every detection would be held for nothing.
      if (order.keep_detected) {
        picture_detected.CopyFrom(picture_current);
      } else {
        picture_detected.Clear();
      }
      // Against the reference this test used, before the reference mode moves it on.
      if (area_wanted) NoteChangedArea(order, mapped);
      mail_picture_file.clear();
      if (notify_picture_wanted) {
        auto copy = std::make_shared<Picture>();
        copy->CopyFrom(picture_current);
        notify_picture = std::move(copy);
      }
      if (order.mail_picture && program.services.actions) {
        mail_picture_file = program.services.actions->SaveMailPicture(*this);
      }
    }
  } else {
    consecutive_hits = 0;
  }
  if (verdict.new_reference) {
    // The light changed: what follows is compared with the picture in the new light.
    picture_reference.Replace().CopyFrom(TestedPicture());
    if (order.reference_mode == ReferenceMode::kLastQuietPicture) {
      picture_previous_reference.CopyFrom(picture_reference);
    }
  } else {
    switch (order.reference_mode) {
      case ReferenceMode::kPreviousPicture:
        // A grey test picture is made anew from the next picture before it is tested again, so
        // its buffer can become the reference; a full-colour one is the current picture, which
        // stays.
        if (test_is_current && picture_current.lent()) {
          // A detection lent the current picture, so it stays as it is: the reference shares
          // it, sparing a new buffer and the copy.
          picture_reference.Share(picture_current);
        } else if (test_is_current) {
          picture_reference.Replace().CopyFrom(*picture_current);
        } else {
          swap(picture_reference, picture_test);
        }
        break;
      case ReferenceMode::kLastQuietPicture:
        if (detected) {
          // Kept as it is: further detections go back to it again.
          picture_reference.Replace().CopyFrom(picture_previous_reference);
        } else {
          // The old previous reference is overwritten anyway: its buffer takes the copy.
          std::swap(picture_previous_reference, picture_reference.Edit());
          picture_reference.Replace().CopyFrom(TestedPicture());
        }
        break;
      default:
        break;
    }
  }
  // The flags are the hand-over to the main thread, so they change under the lock too.
  ++tested_count;
  if (detected) {
    motion_seen = true;
  } else {
    test_done = true;
  }
  test_busy = false;
  if (order.show_difference) difference_ready = true;
}

QZ_camera0::TestResult QZ_camera0::TakeTestResult() {
  MutexLock guard(lock_);
  TestResult result{test_done, detected_now, difference_ready, suppressed_now};
  test_done = detected_now = difference_ready = false;
  suppressed_now = Suppression::kNone;
  return result;
}

void QZ_IPcamera::HandleMotionResults() {
  const auto [tested, detected, difference, suppressed] = TakeTestResult();
  if (tested && suppressed != Suppression::kNone) {
    LogSuppressed(*this, suppressed);
    const bool events_on = program.services.events && program.settings.events_enabled;
    if (program.suppression_observer &&
        ((settings().action_protocol && settings().protocol_each_test) || events_on)) {
      program.suppression_observer(*this, SuppressionText(suppressed));
    }
  }
  if (detected) {
    detection_event_id = LogDetection(*this);
    AdmitDetectionNotice(*this);
    OnMotionDetected();
    NotifyDetection(*this);
    if (settings().pause_after_detection) t_last_detection = program.services.clock->NowMs();
    if (program.detection_observer) program.detection_observer(*this);
  }
  if (tested) OnMotionTested();
  if (settings().detection_active && recording_active && program.services.actions) {
    program.services.actions->CheckRecordingTime(*this);
  }
  if (difference) {
    MutexLock guard(lock_);
    // A window nobody sees is handed its picture as before, only no difference was painted.
    if (difference_seen) picture_fetched.CopyFrom(picture_difference);
    ShowDisplayPicture(picture_fetched);
    RefreshWindow();
  }
}

bool QZ_IPcamera::NewerThanDetected() const {
  MutexLock guard(lock_);
  return current_sequence > detected_sequence;
}

void QZ_IPcamera::OnDetectionStart() {
  if (settings().action_protocol && program.services.actions) {
    program.services.actions->ProtocolDetectionStart(*this);
  }
  if (settings().action_sound) sound_playing = false;  // a sound still playing goes on
  if (settings().action_picture) {
    if (settings().picture_reset_number)
      EditSettings([](CameraSettings& s) { s.picture_number = 0; });
    picture_after_taken = 0;
  }
  post_pictures_left = 0;
  if (settings().action_record && settings().record_reset_number) {
    EditSettings([](CameraSettings& s) { s.record_number = 0; });
  }
}

void QZ_IPcamera::OnMotionTested() {
  DetectionActions* actions = program.services.actions;
  if (!actions) return;
  if (settings().action_protocol && settings().protocol_each_test) actions->ProtocolTested(*this);
  bool seen = false;
  {
    MutexLock guard(lock_);
    seen = motion_seen;
  }
  if (seen && settings().action_picture && settings().picture_capture_always &&
      picture_after_taken < settings().picture_after_count) {
    actions->PictureAfterTest(*this);
  }
  if (settings().action_record && recording_active &&
      settings().record_mode == RecordMode::kUntilNoMotion)
    actions->StopRecording(*this);
}

void QZ_IPcamera::OnMotionDetected() {
  DetectionActions* actions = program.services.actions;
  uint32_t detections = 0;
  {
    MutexLock guard(lock_);
    detections = detected_count;
  }
  // With cooldown_mail the e-mail keeps the notifications' quiet time.
  if (settings().action_email && actions && (notify_admitted || !program.settings.cooldown_mail)) {
    actions->StartEmailJob(*this);
  }
  if (settings().action_ftp && actions) actions->StartFtpJob(*this);
  if (settings().action_execute &&
      (settings().execute_mode == ExecuteMode::kEachDetection ||
       (settings().execute_mode == ExecuteMode::kOncePerRun && detections == 1))) {
    const int status = RunProgram();
    LogAction(EventCameraOf(*this), "program", status == 0,
              status < 0 ? "did not start" : "exit status " + std::to_string(status));
  }
  if (settings().action_protocol && actions &&
      (settings().protocol_each_test || settings().protocol_each_detection)) {
    actions->ProtocolDetected(*this);
  }
  if (settings().action_sound && program.services.sound) {
    const std::string sound = ResolveInProgramFolder(program, settings().sound_file);
    const bool played = settings().sound_loop ? program.services.sound->PlayLoop(sound)
                                              : program.services.sound->PlayOnce(sound);
    sound_playing = true;
    LogAction(EventCameraOf(*this), "sound", played,
              (played ? "played " : "could not play ") + settings().sound_file);
  }
  if (settings().action_picture && actions) {
    actions->PictureOnDetection(*this);
    // A picture taken over since the test found the motion is the first one after it.
    if (post_pictures_left > 0 && NewerThanDetected()) actions->PictureAfterDetection(*this);
  }
  if (settings().action_record && !recording_active && actions) actions->VideoOnDetection(*this);
  if (settings().action_other) RaiseForMotion();
}

int QZ_IPcamera::RunProgram() {
  if (!program.services.commands) return -1;
  return program.services.commands->Run(settings().execute_program + " " +
                                        settings().execute_parameters);
}

void QZ_IPcamera::NoteChangedArea(const TestOrder& order, bool mapped) {
  const int threshold = order.pixel_threshold;
  // Only a new peak of its burst changes the event's thumbnail; the rest lend nothing.
  auto source = thumbnail_wanted && last_difference > thumbnail_above
                    ? std::make_shared<ThumbnailSource>()
                    : nullptr;
  detection_source.reset();
  // The motion box is drawn into this detection's pictures: its area is found here. Otherwise
  // the event log's writer finds it, sparing the test thread the work: from the lent pictures,
  // or from a copy of a mapped test's changed bits (the map is rewritten by the next test).
  if (motion_box_wanted) {
    ChangedArea area;
    // A mapped test holds what it counted; the area shows that, not the unfiltered change.
    if (mapped) {
      AreaOfChanges(guarded_comparison.map(), area);
    } else {
      FindChangedArea(*picture_reference, TestedPicture(), *mask, threshold, area);
    }
    detection_box = area.box;
    if (source) source->area = std::move(area);
  } else {
    detection_box = MotionBox{};
    if (!source) return;
    if (mapped) {
      const ChangeMap& map = guarded_comparison.map();
      auto counted = std::make_shared<ChangeMap>();
      counted->width = map.width;
      counted->height = map.height;
      counted->words_per_row = map.words_per_row;
      counted->changed = map.changed;
      source->counted = std::move(counted);
    } else {
      source->compare.reference = picture_reference.Lend();
      source->compare.tested = test_is_current ? picture_current.Lend() : picture_test.Lend();
      source->compare.mask = mask.Lend();
      source->compare.threshold = threshold;
    }
  }
  if (!source) return;
  source->picture = picture_current.Lend();
  source->colour = order.difference_colour;
  detection_source = std::move(source);
}

TestFigures QZ_IPcamera::AskForFigures(const GuardSettings& trial) const {
  const uint32_t now = program.services.clock->NowMs();
  MutexLock guard(lock_);
  figures_asked = true;
  figures_asked_ms = now;
  figures_trial = trial;
  return last_figures;
}

void QZ_IPcamera::TuneFigures(uint32_t now) {
  {
    MutexLock guard(lock_);
    if (!figures_picture_new || settings().detection_active) return;
    figures_picture_new = false;
    if (!figures_asked || ElapsedMs(now, figures_asked_ms) >= kFiguresAskedForMs) {
      figures_reference.Clear();
      return;
    }
  }
  // The mask is read when detection starts; before that, from its file (outside the lock: an
  // unreadable file is told in a message box).
  bool has_mask = false;
  {
    MutexLock guard(lock_);
    has_mask = mask->IsValid();
  }
  if (!has_mask && LoadMask()) FlipMask();
  MutexLock guard(lock_);
  const Picture& tested = TestedPicture();
  if (figures_reference.HasData()) {
    last_figures = guarded_comparison.Compare(
        figures_reference, tested, mask, PixelThresholdFor(settings()), figures_trial, nullptr, 0);
  }
  figures_reference.CopyFrom(tested);
}

void QZ_IPcamera::RaiseForMotion() {
  if (!video_window) return;
  if (settings().other_fullscreen) {
    if (video_window->IsFullScreen()) return;
    video_window->Raise();
    WindowFullScreen();
    video_window->Repaint();
  } else if (settings().other_foreground) {
    video_window->Raise();
    video_window->Repaint();
  }
}

}  // namespace korvane
