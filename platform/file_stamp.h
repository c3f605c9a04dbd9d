#pragma once
// What the file system says about a file right now: size, last change and where it lives
// (device and inode). Two equal stamps mean the file was neither rewritten nor replaced in
// between: a rewrite moves the status change time (ctime) even when the modification time is
// set back, and nobody can set ctime. The device alone may change without the file changing (a
// disk mounted again); SameFile leaves it out. Symlinks are never followed: a link is stamped as
// itself.
// Thread-safety: any thread.

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace korvane {

struct FileStamp {
  int64_t size = 0;
  int64_t mtime_ns = 0;  // since the epoch
  int64_t ctime_ns = 0;  // since the epoch; 0: not known (recorded before it was kept)
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

// The file now stamped as now is the one recorded (inode, size, both times), wherever its
// volume is mounted. An unknown recorded ctime is not compared.
bool SameFile(const FileStamp& recorded, const FileStamp& now);

enum class StampResult { kFile, kMissing, kNotAFile, kFailed };

// kFile with stamp for a regular file; kNotAFile for a folder, link or device.
StampResult StampOf(const std::string& path, FileStamp& stamp);
// The stamp of what lstat or fstatat said.
FileStamp StampFromStat(const struct stat& info);

// The device of the volume holding path (its nearest existing folder), and that volume's mount
// point (the highest folder on the same device) for messages. False when nothing exists.
bool VolumeOf(const std::string& path, uint64_t& device, std::string& mount_point);

}  // namespace korvane
