#include <sys/statvfs.h>

#include "platform/disk_space.h"

namespace korvane {

namespace {

// The folder a path's file would land in, one level up: "/a/b/c.jpg" -> "/a/b", "c.jpg" -> ".".
std::string ParentOf(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" names the folder b
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool StatvfsDiskSpace::FreeBytes(const std::string& path, uint64_t& bytes) {
  // The file (and even its folders) may not exist yet: ask the nearest existing folder.
  std::string probe = path.empty() ? "." : path;
  for (int depth = 0; depth < 4096; ++depth) {
    struct statvfs info {};
    if (statvfs(probe.c_str(), &info) == 0) {
      // What an unprivileged user may still write: blocks reserved for root are not ours.
      bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
      return true;
    }
    if (probe == "/" || probe == ".") return false;
    probe = ParentOf(probe);
  }
  return false;
}

}  // namespace korvane
