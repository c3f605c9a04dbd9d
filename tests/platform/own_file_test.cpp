#include "platform/own_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::WriteFileBytes;

// The helper itself: what each mode does with a regular file, and that a FIFO nobody reads is
// refused without waiting for a reader.
TEST(OwnFile, ModesKeepTheirMeaningAndAFifoNeverBlocks) {
  testing::TempDir dir;
  const std::string path = dir.File("f");
  const struct {
    OwnFileMode mode;
    bool existing;
    bool opens;
    const char* after;  // the file after writing "new"
  } cases[] = {
      {OwnFileMode::kReplace, false, true, "new"},   {OwnFileMode::kReplace, true, true, "new"},
      {OwnFileMode::kAppend, false, true, "new"},    {OwnFileMode::kAppend, true, true, "oldnew"},
      {OwnFileMode::kUpdate, false, false, nullptr}, {OwnFileMode::kUpdate, true, true, "new"},
      {OwnFileMode::kCreateNew, false, true, "new"}, {OwnFileMode::kCreateNew, true, false, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + (c.existing ? " existing" : " new"));
    std::filesystem::remove(path);
    if (c.existing) WriteFileBytes(path, "old");
    std::FILE* file = nullptr;
    const Status status = OpenOwnStream(path, c.mode, file);
    EXPECT_EQ(status.ok(), c.opens) << status.message();
    if (file) {
      std::fputs("new", file);
      std::fclose(file);
    }
    if (c.after) {
      EXPECT_EQ(ReadFileBytes(path), c.after);
    }
  }

  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (OwnFileMode mode : {OwnFileMode::kReplace, OwnFileMode::kAppend, OwnFileMode::kUpdate,
                           OwnFileMode::kCreateNew}) {
    int fd = -1;
    const Status status = OpenOwnFile(fifo, mode, fd);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(fd, -1);
  }
  // A device is refused before it is opened.
  int fd = -1;
  const Status device = OpenOwnFile("/dev/null", OwnFileMode::kAppend, fd);
  EXPECT_EQ(device.message(), "/dev/null is a device, not a regular file: not written");
}

}  // namespace
}  // namespace korvane
