/*
 * Decides which files an e-mail or FTP job may delete, by recording each file's stat identity
 * (device, inode, size, modification time) when it is opened or published and comparing it again
 * just before removal. OpenForSending and CaptureForJob produce identities, and RemoveIfUnchanged
 * checks them. RemoveIfUnchanged runs under the camera's picture lock, the same lock CaptureForJob
 * holds while replacing the public file, so a check and a publish never interleave. JobFolder
 * lazily creates one private temporary directory per job and deletes it recursively on
 * destruction.
 */
#include "mail/job_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "actions/picture_saving.h"
#include "core/camera.h"
#include "platform/replace_file.h"

namespace korvane {
namespace {

FileIdentity IdentityOfStat(const struct stat& info) {
  FileIdentity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  // st_mtim carries nanoseconds, and operator== compares both parts, so two writes within the same
  // second still differ where the file system records finer times.
  identity.modified = info.st_mtim;
  return identity;
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  // Cuts at the last "/" or "\", so "pics\cam/a.jpg" gives "a.jpg"; a name without either
  // separator comes back whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return IdentityOfStat(info);
}

std::optional<OpenedFile> OpenForSending(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::shared_ptr<std::FILE> file(std::fopen(path.c_str(), "rb"), [](std::FILE* f) {
    if (f) std::fclose(f);
  });
  if (!file) return std::nullopt;
  struct stat info {};
  // fstat on the open descriptor, not stat on the path, so the identity belongs to the file
  // actually being sent even if the path is replaced a moment later.
  if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return OpenedFile{file, IdentityOfStat(info)};
}

JobFolder::~JobFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; a folder that was never made
  // (empty path_) is left alone.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string JobFolder::PathOf(const std::string& name) {
  if (path_.empty()) {
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "korvane-job-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, hence the writable pattern.data(); on failure path_
    // stays empty, so the next call tries again.
    if (error || mkdtemp(pattern.data()) == nullptr) return "";
    path_ = pattern;
  }
  return path_ + "/" + name;
}

std::string JobFolder::Write(const std::string& name, const std::string& bytes) {
  const std::string file = PathOf(name);
  if (file.empty()) return "";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream tests false when opening, writing or closing failed, and "" is returned; a partly
  // written file stays until the folder is removed.
  return out ? file : "";
}

bool RemoveIfUnchanged(QZ_IPcamera& camera, const SentFile& file) {
  MutexLock guard(camera.picture_lock());
  const std::optional<FileIdentity> now = IdentityOf(file.path);
  // The identity is compared first: it is cheap and catches a replaced or resized file before any
  // bytes are read.
  if (!now || !(*now == file.identity)) return false;
  if (file.bytes) {
    std::ifstream in(file.path, std::ios::binary);
    if (!in) return false;
    const std::string held(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    if (held != *file.bytes) return false;
  }
  return std::remove(file.path.c_str()) == 0;
}

bool CaptureForJob(QZ_IPcamera& camera, const std::string& public_name, JobFolder& folder,
                   std::string& private_path, std::optional<SentFile>& published) {
  published.reset();
  private_path = folder.PathOf(FileNameOf(public_name));
  // Only the file name of public_name is used privately, so "pics/cam1.jpg" is saved as
  // "<folder>/cam1.jpg".
  if (private_path.empty() || !SavePicture(camera, private_path)) return false;
  std::ifstream in(private_path, std::ios::binary);
  if (!in) return false;  // a capture format that writes nothing
  const std::string bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
  // Under the camera lock, so a job's check before deleting never sees a half-made change.
  MutexLock guard(camera.picture_lock());
  // A reader of the public name never sees half a picture, and a link there is replaced.
  if (ReplaceFile(public_name, bytes, NewFileMode::kShared, SymlinkRule::kNotFollowed).ok()) {
    if (const std::optional<FileIdentity> identity = IdentityOf(public_name)) {
      published = SentFile{public_name, *identity, bytes};
    }
  }
  // True even when publishing failed: the private copy can still be sent, and published stays
  // empty, so nothing public is deleted afterwards.
  return true;
}

}  // namespace korvane
