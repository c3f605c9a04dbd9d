/*
 * Reads file status with lstat into a FileStamp and compares stamps to tell whether a file is
 * still the same one. It finds the volume of a path by walking up to its nearest existing folder,
 * then up to the highest folder on the same device.
 */
#include "platform/file_stamp.h"

#include <sys/stat.h>

#include <cerrno>

namespace korvane {

namespace {

std::string ParentOf(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

StampResult StampOf(const std::string& path, FileStamp& stamp) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    // ENOTDIR also counts as missing: some part of the path is not a folder, so nothing can live
    // there.
    return errno == ENOENT || errno == ENOTDIR ? StampResult::kMissing : StampResult::kFailed;
  }
  if (!S_ISREG(info.st_mode)) return StampResult::kNotAFile;
  stamp = StampFromStat(info);
  return StampResult::kFile;
}

FileStamp StampFromStat(const struct stat& info) {
  FileStamp stamp;
  stamp.size = static_cast<int64_t>(info.st_size);
  stamp.mtime_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.ctime_ns = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  stamp.device = static_cast<uint64_t>(info.st_dev);
  stamp.inode = static_cast<uint64_t>(info.st_ino);
  return stamp;
}

bool SameFile(const FileStamp& recorded, const FileStamp& now) {
  return recorded.inode == now.inode && recorded.size == now.size &&
         recorded.mtime_ns == now.mtime_ns &&
         (recorded.ctime_ns == 0 || recorded.ctime_ns == now.ctime_ns);
}

bool VolumeOf(const std::string& path, uint64_t& device, std::string& mount_point) {
  std::string probe = path.empty() ? "." : path;
  struct stat info {};
  // The depth cap bounds the walk; stat failing even at "/" or "." means nothing on the path
  // exists.
  for (int depth = 0; stat(probe.c_str(), &info) != 0; ++depth) {
    if (probe == "/" || probe == "." || depth > 4096) return false;
    probe = ParentOf(probe);
  }
  device = static_cast<uint64_t>(info.st_dev);
  // Up while the device stays the same: the mount point names the volume for people.
  mount_point = probe;
  for (int depth = 0; mount_point != "/" && mount_point != "." && depth < 4096; ++depth) {
    const std::string parent = ParentOf(mount_point);
    struct stat up {};
    // Stops at the first parent that lies on another device or that stat cannot read.
    if (stat(parent.c_str(), &up) != 0 || up.st_dev != info.st_dev) break;
    mount_point = parent;
  }
  return true;
}

}  // namespace korvane
