#pragma once
// The one picture writer of a camera and the picture actions built on it: the picture taken on
// the user's command, the picture of each detection, the pictures after a detection and the
// fixed-name picture for e-mail and FTP.
// Thread-safety: main thread, except SaveMailPicture (test thread, camera lock held).

#include <string>
#include <vector>

#include "platform/clock.h"

namespace korvane {

class QZ_IPcamera;
struct Picture;

// Writes a copy of picture (the camera's current picture when null) to file_name in the
// camera's capture_format (an unknown code writes nothing), stamped with the text overlay when
// overlay_in_capture is on (with the time `at`, now when null); the copy is made under the
// camera lock. Returns false only when the picture holds no data; a file that could not be
// written is not reported, except in written (when given). A link, FIFO or other non-file
// standing under file_name is never written through; refused (when given) then says so.
bool SavePicture(QZ_IPcamera& camera, const std::string& file_name,
                 const Picture* picture = nullptr, bool* written = nullptr,
                 const CalendarTime* at = nullptr, std::string* refused = nullptr);

// The picture on the user's command, under ManualPictureName.
bool TakePicture(QZ_IPcamera& camera);

// On a detection (action_picture checked by the caller): the detection picture under
// MotionPictureName, subject to the free-space guard; the counter advances either way and the
// after-detection count restarts. The result names the file and whether it was written.
// With pre_pictures_save, the pictures kept from before the detection come first, each named
// and stamped with its own time and numbered by the same counter, so they sort before it; one
// saved before (for an earlier detection, or after one) is not saved again. post_pictures
// starts the count of pictures to save after this detection.
struct PictureResult {
  std::string file;
  bool written = false;
  std::string why;                    // when not written
  std::vector<PictureResult> before;  // the pictures from before the detection, oldest first
};
PictureResult PictureActionOnDetection(QZ_IPcamera& camera);

// After a test without motion (the caller checked motion_seen, action_picture,
// picture_capture_always and the count): one more picture of the current picture.
void PictureAfterTest(QZ_IPcamera& camera);

// After each picture taken over while post_pictures_left counts (the caller checked it and
// action_picture): the current picture, unless it was saved already; the count goes down.
// The result's file is empty when nothing was to be saved.
PictureResult PictureAfterDetection(QZ_IPcamera& camera);

// Test thread, camera lock held: the detection picture under MailPictureName. Returns the file
// written, empty when none was.
std::string SaveMailPicture(QZ_IPcamera& camera);

}  // namespace korvane
