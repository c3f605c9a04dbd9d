/*
 * Copies a picture file's bytes, and optionally its identity, under the camera's picture lock, so
 * a later detection that rewrites the file cannot change what a waiting job sends. TakeJobPictures
 * fills a JobPictures with the names and that copy.
 */
#include "mail/mail_picture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "actions/file_naming.h"
#include "core/camera.h"

namespace korvane {

std::optional<std::string> CopyMailPicture(QZ_IPcamera& camera, const std::string& path,
                                           FileIdentity* identity) {
  // The lock is held for the whole function, so the identity and the bytes describe the same
  // version of the file.
  MutexLock guard(camera.picture_lock());
  if (identity != nullptr) {
    const std::optional<FileIdentity> now = IdentityOf(path);
    if (!now) return std::nullopt;
    *identity = *now;
  }
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxMailPictureCopy) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  // A read that failed part-way gives no copy rather than a truncated one.
  if (in.bad()) return std::nullopt;
  return bytes;
}

void TakeJobPictures(QZ_IPcamera& camera, bool detection_picture, bool capture,
                     JobPictures& pictures) {
  if (detection_picture) {
    pictures.detection_picture = MailPictureName(camera);
    pictures.detection_picture_shown = MailPictureShownName(camera);
    pictures.detection_picture_bytes =
        CopyMailPicture(camera, pictures.detection_picture, &pictures.detection_picture_identity);
  }
  if (capture) pictures.capture_name = ManualPictureName(camera);
}

}  // namespace korvane
