#pragma once
// Free space of the volume that holds a path.
// Thread-safety: may be called from any thread.

#include <cstdint>
#include <string>

namespace korvane {

class DiskSpace {
 public:
  virtual ~DiskSpace() = default;
  // Free bytes an unprivileged user may write on the volume holding path (its nearest existing
  // folder; space reserved for root is not counted); false on failure.
  virtual bool FreeBytes(const std::string& path, uint64_t& bytes) = 0;
};

class StatvfsDiskSpace : public DiskSpace {
 public:
  bool FreeBytes(const std::string& path, uint64_t& bytes) override;
};

}  // namespace korvane
