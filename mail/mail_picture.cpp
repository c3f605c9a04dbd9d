#include "mail/mail_picture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/camera.h"

namespace korvane {

std::optional<std::string> CopyMailPicture(QZ_IPcamera& camera, const std::string& path,
                                           FileIdentity* identity) {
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
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace korvane
