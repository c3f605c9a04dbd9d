#include "platform/disk_space.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/run_tool.h"
#include "tests/support/scratch_volume.h"

namespace korvane {
namespace {

// Free space is what Korvane's own user may write: blocks reserved for root do not count, or
// a service user's disk looks roomy while every write fails and retention never starts.
TEST(StatvfsDiskSpace, ReservedBlocksAreNotFree) {
  testing::ScratchVolume volume(8, 50);
  if (!volume.ok()) GTEST_SKIP() << "no ext4 volume can be mounted here (needs root)";
  std::string output;
  ASSERT_EQ(testing::RunPython("import os, sys\n"
                               "s = os.statvfs(sys.argv[1])\n"
                               "print(s.f_bavail * s.f_frsize, s.f_bfree * s.f_frsize)\n",
                               testing::ShellQuote(volume.path()), output),
            0);
  uint64_t available = 0, free_for_root = 0;
  ASSERT_EQ(std::sscanf(output.c_str(), "%lu %lu", &available, &free_for_root), 2) << output;
  ASSERT_LT(available * 3 / 2, free_for_root) << "half the volume is reserved";

  StatvfsDiskSpace disk;
  // A picture's path whose folders do not exist yet: the volume below them answers.
  for (const std::string& path : {volume.path(), volume.path() + "/cam1/2026/pic.jpg"}) {
    SCOPED_TRACE(path);
    uint64_t bytes = 0;
    ASSERT_TRUE(disk.FreeBytes(path, bytes));
    EXPECT_EQ(bytes, available);
  }
}

}  // namespace
}  // namespace korvane
