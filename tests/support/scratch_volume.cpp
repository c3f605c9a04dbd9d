/*
 * Builds a loop-mounted ext4 volume with shell tools as root. It makes a sparse image file in a
 * fresh /tmp folder, formats it with the requested share of reserved blocks, attaches it to a loop
 * device and mounts it. Mount and Unmount handle the loop device and the mount together. Remount
 * keeps the freed device busy so the volume comes back on a different one.
 */
#include "tests/support/scratch_volume.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/run_tool.h"

namespace korvane::testing {

namespace {

// Runs a command quietly; its first output line in line.
bool Run(const std::string& command, std::string* line = nullptr) {
  std::string output;
  if (RunTool(command + " 2>/dev/null", output) != 0) return false;
  // For example, losetup --show printing "/dev/loop3\n" leaves "/dev/loop3".
  if (line) *line = output.substr(0, output.find('\n'));
  return true;
}

}  // namespace

ScratchVolume::ScratchVolume(int size_mb, int reserved_percent) {
  // Without root, or when any step fails, construction returns with mounted_ false, so ok() is
  // false.
  if (geteuid() != 0) return;
  char name[] = "/tmp/korvane-volume-XXXXXX";
  if (!mkdtemp(name)) return;
  folder_ = name;
  image_ = folder_ + "/image";
  mount_point_ = folder_ + "/mnt";
  std::filesystem::create_directories(mount_point_);
  if (!Run("truncate -s " + std::to_string(size_mb) + "M " + ShellQuote(image_)) ||
      !Run("mkfs.ext4 -q -F -m " + std::to_string(reserved_percent) + " " + ShellQuote(image_))) {
    return;
  }
  mounted_ = Mount();
}

ScratchVolume::~ScratchVolume() {
  Unmount();
  if (!spare_loop_.empty()) Run("losetup -d " + spare_loop_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool ScratchVolume::Mount() {
  if (!Run("losetup -f --show " + ShellQuote(image_), &loop_) || loop_.empty()) return false;
  // A failed mount detaches the loop device again so it is not left attached.
  if (!Run("mount -t ext4 " + loop_ + " " + ShellQuote(mount_point_))) {
    Run("losetup -d " + loop_);
    loop_.clear();
    return false;
  }
  return true;
}

void ScratchVolume::Unmount() {
  if (mounted_) Run("umount " + ShellQuote(mount_point_));
  if (!loop_.empty()) Run("losetup -d " + loop_);
  loop_.clear();
  mounted_ = false;
}

bool ScratchVolume::Remount() {
  if (!mounted_) return false;
  const std::string old_loop = loop_;
  Unmount();
  // An empty file on the loop device just freed, so the volume comes back on another one.
  const std::string spare = folder_ + "/spare";
  // losetup -f takes the first free device, which would be the one just freed. Attaching a 1 MiB
  // spare file to it first makes Mount pick another. The spare is set up only once and is detached
  // in the destructor.
  if (spare_loop_.empty() && Run("truncate -s 1M " + ShellQuote(spare))) {
    Run("losetup " + old_loop + " " + ShellQuote(spare));
    spare_loop_ = old_loop;
  }
  mounted_ = Mount();
  return mounted_ && loop_ != old_loop;
}

}  // namespace korvane::testing
