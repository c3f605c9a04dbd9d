#pragma once
// The detection picture that the e-mail and FTP jobs send ("motion_cam<id>" by
// MailPictureName) is rewritten by every detection while earlier jobs may still wait for their
// turn. A job therefore takes a copy of the file's bytes when it starts.
// Thread-safety: any thread; takes the camera lock, under which the test thread writes it.

#include <cstdint>
#include <optional>
#include <string>

#include "mail/job_files.h"

namespace korvane {

class QZ_IPcamera;

// A larger picture is not copied; the job then sends the file as it is at sending time.
inline constexpr uintmax_t kMaxMailPictureCopy = 64ull << 20;

// The bytes of the file at path, read whole under the camera's lock; absent when it cannot be
// read or is larger than kMaxMailPictureCopy. identity, when given, receives the file's
// identity at that moment (for the delete after sending).
std::optional<std::string> CopyMailPicture(QZ_IPcamera& camera, const std::string& path,
                                           FileIdentity* identity = nullptr);

// The detection picture and the capture that an e-mail or FTP job sends.
struct JobPictures {
  std::string detection_picture;        // MailPictureName
  std::string detection_picture_shown;  // MailPictureShownName, for the status protocol
  // Its bytes when the job was made: the next detection may rewrite the file while this job
  // still waits for its turn. Absent when it could not be read (then the file is tried).
  std::optional<std::string> detection_picture_bytes;
  FileIdentity detection_picture_identity;  // of the file those bytes came from
  std::string capture_name;                 // ManualPictureName
};

// Main thread: the detection picture's names and bytes when the job sends it, the capture's
// name when it sends one (the name builders may write back into the camera's settings).
void TakeJobPictures(QZ_IPcamera& camera, bool detection_picture, bool capture,
                     JobPictures& pictures);

}  // namespace korvane
