#pragma once
// What the file system says about a file right now: size, last change and where it lives
// (device and inode). Two equal stamps mean the file was neither rewritten nor replaced in
// between. Symlinks are never followed: a link is stamped as itself.
// Thread-safety: any thread.

#include <cstdint>
#include <string>

namespace korvane {

struct FileStamp {
  int64_t size = 0;
  int64_t mtime_ns = 0;  // since the epoch
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

enum class StampResult { kFile, kMissing, kNotAFile, kFailed };

// kFile with stamp for a regular file; kNotAFile for a folder, link or device.
StampResult StampOf(const std::string& path, FileStamp& stamp);

// The device of the volume holding path (its nearest existing folder), and that volume's mount
// point (the highest folder on the same device) for messages. False when nothing exists.
bool VolumeOf(const std::string& path, uint64_t& device, std::string& mount_point);

}  // namespace korvane
