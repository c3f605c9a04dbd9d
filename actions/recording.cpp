#include "actions/recording.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "actions/file_naming.h"
#include "actions/overlay_text.h"
#include "core/camera.h"
#include "core/camera_events.h"
#include "core/event_log.h"
#include "core/overlay_painter.h"
#include "core/program_state.h"

namespace korvane {

namespace {

constexpr char kRecordingCaption[] = "< REC > ";
constexpr char kRecordingCaptionOff[] = "< === > ";

CAVIFile& RecorderOf(QZ_IPcamera& camera) {
  if (!camera.recorder) camera.recorder = std::make_unique<CAVIFile>(camera.program);
  return *camera.recorder;
}

bool IsNameOpen(ProgramState& program, const std::string& name) {
  std::lock_guard<std::mutex> guard(program.video_files_mutex);
  for (const std::string& open : program.video_files_open) {
    if (!open.empty() && open == name) return true;
  }
  return false;
}

// Into the first free entry; when all 20 are taken the name is not entered.
void EnterName(ProgramState& program, const std::string& name) {
  std::lock_guard<std::mutex> guard(program.video_files_mutex);
  for (std::string& entry : program.video_files_open) {
    if (entry.empty()) {
      entry = name;
      return;
    }
  }
}

void RemoveName(ProgramState& program, const std::string& name) {
  std::lock_guard<std::mutex> guard(program.video_files_mutex);
  for (std::string& entry : program.video_files_open) {
    if (!entry.empty() && entry == name) {
      entry.clear();
      return;
    }
  }
}

// The text overlay of a frame, when capture pictures carry it, at time `at`.
void StampFrame(QZ_IPcamera& camera, Picture& frame, const CalendarTime& at) {
  const ProgramState& program = camera.program;
  if (camera.settings().overlay_in_capture && OverlayHasItems(camera.settings()) &&
      program.services.overlay) {
    program.services.overlay->Draw(frame, camera.settings(), at);
  }
}

// Writes a stamped copy of the current picture. The AVI lock is held for the write; the camera
// lock only for the copy, so a codec dialog or a long re-encode never stalls the camera's
// worker threads. False when there is no picture or the write fails.
bool WriteCurrentPicture(QZ_IPcamera& camera, bool& had_picture) {
  ProgramState& program = camera.program;
  std::lock_guard<std::recursive_mutex> avi_guard(program.avi_mutex);
  Picture copy;
  {
    MutexLock camera_guard(camera.picture_lock());
    had_picture = camera.picture_current->HasData();
    if (!had_picture) return false;
    copy.CopyFrom(camera.picture_current);
    if (camera.settings().mark_motion && camera.settings().detection_active) {
      DrawMotionBox(copy, camera.detection_box, camera.settings().difference_colour);
    }
  }
  if (!copy.HasData()) return false;
  if (program.services.clock) StampFrame(camera, copy, program.services.clock->LocalNow());
  return RecorderOf(camera).WriteFrame(copy);
}

// The pictures kept from before the current one, each where it would be had it been recorded
// when it arrived and stamped with its own time. One that does not decode is left out; a
// failed write fails the recording like a failed first frame.
bool WritePicturesBefore(QZ_IPcamera& camera) {
  const int count = HeldPrePictures(camera.settings().pre_pictures);
  if (count == 0) return true;
  uint64_t current = 0;
  int32_t width = 0, height = 0;
  {
    MutexLock guard(camera.picture_lock());
    current = camera.current_sequence;
    width = camera.picture_current->width;
    height = camera.picture_current->height;
  }
  for (const RingPicture& kept : camera.pre_ring.Before(current, count)) {
    Picture frame;
    if (!DecodeRingPicture(kept, frame) || frame.width != width || frame.height != height) {
      continue;
    }
    StampFrame(camera, frame, kept.arrived_at);
    std::lock_guard<std::recursive_mutex> avi_guard(camera.program.avi_mutex);
    if (!RecorderOf(camera).WriteFrame(frame)) return false;
  }
  return true;
}

uint32_t NowMs(const QZ_IPcamera& camera) {
  return camera.program.services.clock ? camera.program.services.clock->NowMs() : 0;
}

}  // namespace

bool IsRecording(const QZ_IPcamera& camera) { return camera.recording_active; }

std::string RecordingNotStartedWhy(const QZ_IPcamera& camera) {
  if (camera.recorder && !camera.recorder->open_error().empty()) {
    return camera.recorder->open_error();
  }
  return "not started";
}

bool StartRecording(QZ_IPcamera& camera, CodecPrompt prompt) {
  return StartRecordingFrom(camera, prompt, false);
}

bool StartRecordingFrom(QZ_IPcamera& camera, CodecPrompt prompt, bool pictures_before) {
  if (camera.recording_active) return false;
  {
    MutexLock guard(camera.picture_lock());
    if (!camera.picture_current->HasData()) return false;
  }
  ProgramState& program = camera.program;
  camera.caption_toggle = true;
  const bool detecting = camera.IsDetectionActive();
  camera.current_avi_name = detecting ? MotionVideoName(camera) : ManualVideoName(camera);
  // Another camera writes this file.
  if (IsNameOpen(program, camera.current_avi_name)) return false;

  CAVIFile& recorder = RecorderOf(camera);
  recorder.Setup(
      camera.current_avi_name, camera.settings().video_fps, camera.settings().video_frame_repeat,
      detecting ? camera.settings().record_append : camera.settings().video_append, prompt);
  bool had_picture = false;
  if ((pictures_before && !WritePicturesBefore(camera)) ||
      !WriteCurrentPicture(camera, had_picture)) {
    std::lock_guard<std::recursive_mutex> avi_guard(program.avi_mutex);
    recorder.Release();
    // Never delete a video that held pictures before this start.
    if (recorder.CreatedFile()) {
      std::error_code ignored;
      std::filesystem::remove(recorder.file_name(), ignored);
    }
    return false;
  }
  // An append the old video could not take went to a new file beside it.
  camera.current_avi_name = recorder.file_name();
  camera.recording_event_id = detecting ? camera.detection_event_id : 0;
  camera.t_record_start = NowMs(camera);
  camera.recording_active = true;
  EnterName(program, camera.current_avi_name);
  return true;
}

void RecordNextFrame(QZ_IPcamera& camera) {
  bool has_picture = false;
  {
    MutexLock guard(camera.picture_lock());
    has_picture = camera.picture_current->HasData();
  }
  // Stopping takes the AVI lock, which never comes after the camera lock.
  if (!has_picture) {
    StopRecording(camera);
    return;
  }
  if (!camera.recording_active) return;
  bool had_picture = false;
  const bool written = WriteCurrentPicture(camera, had_picture);
  camera.SetWindowTitle((camera.caption_toggle ? kRecordingCaption : kRecordingCaptionOff) +
                        camera.GetShownName());
  camera.caption_toggle = !camera.caption_toggle;
  if (!written) StopRecording(camera);
}

void StopRecording(QZ_IPcamera& camera) {
  if (!camera.recording_active) return;
  {
    std::lock_guard<std::recursive_mutex> avi_guard(camera.program.avi_mutex);
    RecorderOf(camera).Release();
  }
  camera.ResetWindowTitle();
  camera.recording_active = false;
  // Recorded once finished, so the stamp is the one the closed file keeps.
  LogWrittenFile(camera, camera.current_avi_name, camera.recording_event_id);
  RemoveName(camera.program, camera.current_avi_name);
}

void ToggleRecording(QZ_IPcamera& camera) {
  if (camera.recording_active) {
    StopRecording(camera);
  } else {
    StartRecording(camera);
  }
}

void CheckRecordingTime(QZ_IPcamera& camera) {
  if (!camera.settings().action_record || !camera.recording_active ||
      camera.settings().record_mode != RecordMode::kForSeconds)
    return;
  const int64_t elapsed_ms = ElapsedMs(NowMs(camera), camera.t_record_start);
  if (elapsed_ms >= int64_t{camera.settings().record_seconds} * 1000) StopRecording(camera);
}

void VideoActionOnDetection(QZ_IPcamera& camera) {
  if (camera.recording_active) return;
  const std::string name = MotionVideoName(camera);
  DiskSpace* disk = camera.program.services.disk;
  const bool space = !camera.settings().record_space_guard || disk == nullptr ||
                     HasFreeSpace(*disk, name, camera.settings().record_min_free_kb);
  // A detection never waits for a codec dialog.
  if (space) StartRecordingFrom(camera, CodecPrompt::kNever, true);
  // The counter moves on whether or not the video was started.
  camera.EditSettings([](CameraSettings& s) {
    AdvanceCounter(s.record_number, s.record_limit_number, s.record_max_number);
  });
}

}  // namespace korvane
