/*
 * Writes camera pictures to disk and runs the picture actions around a detection. Every write goes
 * through SavePicture, which copies the picture under the camera lock, stamps the copy and passes
 * it to WritePictureFile for the chosen format. The motion actions share the camera's
 * picture_saved_through sequence, so each picture from the pre-detection ring, the detection
 * itself and the pictures after it is written at most once. SaveMotionPicture also applies the
 * free-space guard, logs written files and steps the picture counter.
 */
#include "actions/picture_saving.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "actions/file_naming.h"
#include "actions/overlay_text.h"
#include "core/camera.h"
#include "core/camera_events.h"
#include "core/event_log.h"
#include "core/overlay_painter.h"
#include "core/program_state.h"
#include "core/retention.h"
#include "media/bmp.h"
#include "media/jpeg_writer.h"
#include "media/picture.h"

namespace korvane {

namespace {

// Writes the picture in one of the capture formats; may reduce it to grey in place. why: set
// when the name was refused (a link or FIFO in the file's place).
bool WritePictureFile(const std::string& path, Picture& picture, CaptureFormat format, int quality,
                      std::string& why) {
  // Rejects empty sizes, and pixel buffers shorter than height full rows, before any encoder sees
  // them.
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() < picture.RowBytes() * static_cast<size_t>(picture.height)) {
    return false;
  }
  CBMPFile bmp;
  // Fills why only when the write failed because the BMP writer refused the name; other failures
  // leave why as it was.
  const auto refused = [&](bool done) {
    if (!done && bmp.refused()) why = bmp.status();
    return done;
  };
  switch (format) {
    case CaptureFormat::kJpegColour:
    case CaptureFormat::kJpegGrey:
      return WriteJpegFile(path, picture, quality, format == CaptureFormat::kJpegGrey, &why);
    case CaptureFormat::kBmp24:
      // Only 24-bit pictures are written; any other depth fails without writing.
      return picture.bits == 24 &&
             refused(bmp.WriteBmp24(path, picture.pixels.data(), picture.width, picture.height));
    case CaptureFormat::kBmp8:
    case CaptureFormat::kBmp4:
    case CaptureFormat::kBmp1: {
      // The grey reductions of the grey display formats, in the same order.
      const auto grey = static_cast<PictureFormat>(static_cast<int32_t>(format) - 1);
      const int levels = GreyLevelsOfFormat(grey);
      // Changes the picture in place, which is why SavePicture passes its own copy.
      ConvertToGrey(picture, levels);
      if (picture.bits != BitsOfFormat(grey)) return false;  // a grey picture of other depth
      return refused(bmp.WriteBmpPalette(path, picture.pixels.data(), picture.width, picture.height,
                                         picture.bits, levels, picture.palette.data()));
    }
    default:
      return false;
  }
}

PictureResult SaveMotionPicture(QZ_IPcamera& camera, const Picture* picture,
                                const CalendarTime* at = nullptr) {
  PictureResult result;
  // The name is built first, so its date, time and counter parts are fixed even when the guard
  // then refuses the save.
  result.file = at ? MotionPictureNameAt(camera, *at) : MotionPictureName(camera);
  // The guard is skipped when it is switched off or when no disk service exists.
  if (!camera.settings().picture_space_guard || camera.program.services.disk == nullptr ||
      HasFreeSpace(*camera.program.services.disk, result.file,
                   camera.settings().picture_min_free_kb)) {
    std::string refused;
    // A false return from SavePicture means no picture data; next comes a refused name, and what
    // is left is a failed write.
    if (!SavePicture(camera, result.file, picture, &result.written, at, &refused)) {
      result.why = "no picture";
    } else if (!refused.empty()) {
      result.why = refused;
      ReportRefusedFile(camera.program, refused);
    } else if (!result.written) {
      result.why = "could not be written";
    }
  } else {
    result.why = "not enough free space";
  }
  if (result.written) {
    LogWrittenFile(camera, result.file, camera.detection_event_id);
  } else if (camera.program.services.retention &&
             (result.why == "could not be written" || result.why == "not enough free space")) {
    // The disk may be full: retention frees room now rather than at its next minute.
    camera.program.services.retention->CheckNow();
  }
  // Runs on every path, so a failed or skipped save still uses up its number.
  camera.EditSettings([](CameraSettings& s) {
    AdvanceCounter(s.picture_number, s.picture_limit_number, s.picture_max_number);
  });
  return result;
}

// The numbers of the picture the last detection found and of the current picture.
uint64_t DetectedSequence(QZ_IPcamera& camera) {
  MutexLock guard(camera.picture_lock());
  return camera.detected_sequence;
}

uint64_t CurrentSequence(QZ_IPcamera& camera) {
  MutexLock guard(camera.picture_lock());
  return camera.current_sequence;
}

// The kept pictures from before the detection that were not saved yet, oldest first.
std::vector<PictureResult> SavePicturesBefore(QZ_IPcamera& camera) {
  std::vector<PictureResult> saved;
  const int count = HeldPrePictures(camera.settings().pre_pictures);
  if (!camera.settings().pre_pictures_save || count == 0) return saved;
  const uint64_t detected = DetectedSequence(camera);
  // Takes up to count ring pictures before the detected one; those at or below
  // picture_saved_through were saved already.
  for (const RingPicture& kept : camera.pre_ring.Before(detected, count)) {
    if (kept.sequence <= camera.picture_saved_through) continue;
    Picture picture;
    // Left out, not saved black: the next one still is.
    if (!DecodeRingPicture(kept, picture)) continue;
    saved.push_back(SaveMotionPicture(camera, &picture, &kept.arrived_at));
    // Marks the picture as saved even when its write failed, so a later detection does not try it
    // again.
    camera.picture_saved_through = kept.sequence;
  }
  return saved;
}

}  // namespace

bool SavePicture(QZ_IPcamera& camera, const std::string& file_name, const Picture* picture,
                 bool* written, const CalendarTime* at, std::string* refused) {
  // Cleared first, so the flag never keeps a value from an earlier call when this one returns
  // early.
  if (written) *written = false;
  Picture copy;
  {
    MutexLock guard(camera.picture_lock());
    const Picture& source = picture != nullptr ? *picture : *camera.picture_current;
    if (!source.HasData()) return false;
    // Only the shared picture needs the lock; the stamp and the write work on the copy.
    copy.CopyFrom(source);
    // The box is drawn only when the caller passed the camera's own detection picture, compared by
    // address.
    if (camera.settings().mark_motion && picture == &camera.picture_detected) {
      DrawMotionBox(copy, camera.detection_box, camera.settings().difference_colour);
    }
  }
  const ProgramState& program = camera.program;
  if (camera.settings().overlay_in_capture && OverlayHasItems(camera.settings()) &&
      program.services.overlay) {
    // Stamps the copy outside the lock, with at or with a fresh clock reading.
    program.services.overlay->Draw(copy, camera.settings(),
                                   at ? *at : program.services.clock->LocalNow());
  }
  std::string why;
  const bool done = WritePictureFile(file_name, copy, camera.settings().capture_format,
                                     camera.settings().capture_quality, why);
  if (written) *written = done;
  if (refused) *refused = why;
  // Returns true even when the write failed; callers learn of a failure only through written.
  return true;
}

bool TakePicture(QZ_IPcamera& camera) {
  const std::string name = ManualPictureName(camera);
  bool written = false;
  const bool had_picture = SavePicture(camera, name, nullptr, &written);
  // Manual pictures are logged with event id 0, not tied to a detection.
  if (written) LogWrittenFile(camera, name, 0);
  return had_picture;
}

PictureResult PictureActionOnDetection(QZ_IPcamera& camera) {
  // Saved before the detection picture, so these pictures take the lower counter numbers.
  std::vector<PictureResult> before = SavePicturesBefore(camera);
  PictureResult result = SaveMotionPicture(camera, &camera.picture_detected);
  result.before = std::move(before);
  camera.picture_after_taken = 0;
  // max keeps a higher mark set by earlier saves from moving back.
  camera.picture_saved_through = std::max(camera.picture_saved_through, DetectedSequence(camera));
  camera.post_pictures_left =
      camera.settings().post_pictures > 0 ? camera.settings().post_pictures : 0;
  return result;
}

void PictureAfterTest(QZ_IPcamera& camera) {
  const uint64_t current = CurrentSequence(camera);
  // The pictures after a detection may have saved this one already.
  if (camera.settings().post_pictures > 0 && current <= camera.picture_saved_through) {
    ++camera.picture_after_taken;
    return;
  }
  SaveMotionPicture(camera, nullptr);
  ++camera.picture_after_taken;
  camera.picture_saved_through = std::max(camera.picture_saved_through, current);
}

PictureResult PictureAfterDetection(QZ_IPcamera& camera) {
  // Example: post_pictures 3 gives three calls, and each one uses up a count whether or not it
  // saves.
  if (camera.post_pictures_left <= 0) return {};
  --camera.post_pictures_left;
  const uint64_t current = CurrentSequence(camera);
  // An already saved picture spends the count and returns an empty result.
  if (current <= camera.picture_saved_through) return {};
  PictureResult result = SaveMotionPicture(camera, nullptr);
  camera.picture_saved_through = current;
  return result;
}

std::string SaveMailPicture(QZ_IPcamera& camera) {
  const std::string file = MailPictureName(camera);
  bool written = false;
  // The return value is not needed: written stays false both when there is no data and when the
  // write fails.
  SavePicture(camera, file, &camera.picture_detected, &written);
  return written ? file : std::string();
}

}  // namespace korvane
