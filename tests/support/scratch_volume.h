#pragma once
// A small ext4 volume of a file's size, mounted through a loop device for one test: free space,
// reserved blocks and remounting as a real file system has them. Needs root and loop devices;
// ok() is false where they are missing (the test then skips itself).

#include <string>

namespace korvane::testing {

class ScratchVolume {
 public:
  // size_mb of ext4 with reserved_percent of its blocks kept for root.
  ScratchVolume(int size_mb, int reserved_percent);
  ~ScratchVolume();
  ScratchVolume(const ScratchVolume&) = delete;
  ScratchVolume& operator=(const ScratchVolume&) = delete;

  bool ok() const { return mounted_; }
  // Where it is mounted.
  const std::string& path() const { return mount_point_; }
  // Unmounts and mounts the same file system again through another loop device, so its files
  // come back under another device number (as a USB disk after being plugged in again).
  bool Remount();

 private:
  bool Mount();
  void Unmount();

  std::string folder_;  // holds the image and the mount point
  std::string image_;
  std::string mount_point_;
  std::string loop_;        // the loop device in use
  std::string spare_loop_;  // held during a remount so the next one differs
  bool mounted_ = false;
};

}  // namespace korvane::testing
