#pragma once
// Free space of the volume that holds a path.
// Thread-safety: may be called from any thread.

#include <cstdint>
#include <string>

namespace korvane {

class DiskSpace {
 public:
  virtual ~DiskSpace() = default;
  // Total free bytes of the volume holding path (its nearest existing folder); false on failure.
  virtual bool FreeBytes(const std::string& path, uint64_t& bytes) = 0;
};

class StatvfsDiskSpace : public DiskSpace {
 public:
  bool FreeBytes(const std::string& path, uint64_t& bytes) override;
};

}  // namespace korvane
