#pragma once
// The files an e-mail or FTP job sends, and what it may delete afterwards. Each job owns what
// it sends: a file it opened for sending, its own copy of the detection picture, its own
// capture. "Delete after sending" removes only a file the job sent, and only while the file is
// still the one it sent; the next detection may already have written a new picture under the
// same name, or the other action its own capture.
// Thread-safety: JobFolder belongs to one job; the functions take the camera lock where the
// test thread or another job may write the same file.

#include <sys/types.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace korvane {

class QZ_IPcamera;

// A file's identity and last change as the file system tells them: equal values mean the file
// was neither rewritten nor replaced in between.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileIdentity& other) const;
};
std::optional<FileIdentity> IdentityOf(const std::string& path);

// A file opened for sending with the identity it had then.
struct OpenedFile {
  std::shared_ptr<std::FILE> file;
  FileIdentity identity;
};
// Opens path for reading; nothing when it is not a regular file or cannot be read (a folder
// would otherwise go out as an empty file).
std::optional<OpenedFile> OpenForSending(const std::string& path);

// A private folder of one job, made on first use and removed with the object.
class JobFolder {
 public:
  JobFolder() = default;
  ~JobFolder();
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;
  // The path of name in the folder; "" when the folder could not be made.
  std::string PathOf(const std::string& name);
  // Writes bytes as name in the folder; the path, or "" when it could not be written.
  std::string Write(const std::string& name, const std::string& bytes);

 private:
  std::string path_;
};

// A file a job sent, to delete after sending while it is still what was sent.
struct SentFile {
  std::string path;
  FileIdentity identity;
  // The bytes sent, when the job holds them: then the file must hold them too, which also
  // catches a rewrite of the same size within the file system's time resolution.
  std::optional<std::string> bytes;
};
// Removes file.path when it still has file.identity (and bytes); under the camera lock, as the
// test thread writes the detection picture under it. True when removed.
bool RemoveIfUnchanged(QZ_IPcamera& camera, const SentFile& file);

// The capture of one job: the camera's current picture saved privately in folder, then copied
// to public_name (replaced whole, so the other action's capture of the same name is never
// half-written). private_path is what the job sends; published is the public copy it may
// delete after sending. False when the camera holds no picture or it could not be written.
bool CaptureForJob(QZ_IPcamera& camera, const std::string& public_name, JobFolder& folder,
                   std::string& private_path, std::optional<SentFile>& published);

}  // namespace korvane
