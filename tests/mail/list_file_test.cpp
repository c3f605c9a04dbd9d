#include "mail/list_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "core/program_state.h"
#include "tests/support/fakes.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;
using namespace std::string_view_literals;

TEST(ListFile, SaveWritesCountAndEntriesAndReadsBack) {
  TempDir dir;
  const std::string file = dir.File("address_id1_10-20-30.dat");
  ASSERT_TRUE(SaveListBox({"a", "", "Bob <b@x>"}, file).ok());
  EXPECT_EQ(ReadFileBytes(file), "3\na\n\nBob <b@x>\n");
  EXPECT_EQ(ListCount(file), 3);
  EXPECT_EQ(ListEntry(0, file), "a");
  EXPECT_EQ(ListEntry(1, file), "");
  EXPECT_EQ(ListEntry(2, file), "Bob <b@x>");
  EXPECT_EQ(ListEntry(3, file), "");
  EXPECT_EQ(ListEntry(-1, file), "");
  EXPECT_EQ(ListJoined(file), "a;;Bob <b@x>");
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

TEST(ListFile, EmptyListDeletesTheFileAndMissingFileIsEmpty) {
  TempDir dir;
  const std::string file = dir.File("attach.dat");
  ASSERT_TRUE(SaveListBox({"x"}, file).ok());
  ASSERT_TRUE(SaveListBox({}, file).ok());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(ListCount(file), 0);
  EXPECT_EQ(ListJoined(file), "");
  ListModel list{"stale"};
  EXPECT_TRUE(LoadListBox(list, file).ok());
  EXPECT_TRUE(list.empty());
}

TEST(ListFile, ReadsDamagedAndForeignFilesWithinBounds) {
  const struct {
    std::string_view bytes;  // may hold zero bytes
    const char* joined;
  } cases[] = {
      {"2\r\na\r\nb\r\n"sv, "a;b"},      // written on Windows
      {"2\na\nb"sv, "a;b"},              // no LF after the last entry
      {"1\na\nb\n"sv, "a"},              // count rules over extra lines
      {"5\na\nb\n"sv, "a;b"},            // count larger than the lines held
      {"2000000000\nonly\n"sv, "only"},  // absurd count
      {"-3\na\n"sv, ""},                 // negative count
      {"zz\na\n"sv, ""},                 // no digits: 0
      {"2xyz\na\nb\n"sv, "a;b"},         // leading digits only
      {"2\na\0hidden\nb\n"sv, "a;b"},    // a zero byte ends the entry
      {""sv, ""},
  };
  TempDir dir;
  const std::string file = dir.File("list.dat");
  for (const auto& c : cases) {
    WriteFileBytes(file, std::string(c.bytes));
    EXPECT_EQ(ListJoined(file), c.joined) << c.bytes;
  }
}

TEST(ListFile, OverlongEntryIsCutNotSplit) {
  TempDir dir;
  const std::string file = dir.File("list.dat");
  const std::string long_entry(kMaxListEntry + 100, 'p');
  WriteFileBytes(file, "2\n" + long_entry + "\r\nnext\n");
  EXPECT_EQ(ListCount(file), 2);
  EXPECT_EQ(ListEntry(0, file), long_entry.substr(0, kMaxListEntry));
  EXPECT_EQ(ListEntry(1, file), "next");
}

TEST(ListFile, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  const std::string file = dir.File("list.dat");
  ASSERT_TRUE(SaveListBox({"old"}, file).ok());
  {
    testing::FileSizeLimit full_disk(0);  // the temporary cannot be written
    EXPECT_FALSE(SaveListBox({"new"}, file).ok());
  }
  EXPECT_EQ(ListJoined(file), "old");
}

// A receiver list the page could not read shows empty; leaving the page must neither delete
// the file (an empty list) nor replace it (a list the user typed meanwhile) in that run.
TEST(ListFile, ListThatCannotBeReadIsReportedAndNeverSavedOver) {
  TempDir dir;
  chmod(dir.path().c_str(), 0777);
  const std::string file = dir.File("address_id1_10-20-30.dat");
  WriteFileBytes(file, "2\nalice@x\nbob@x\n");
  const int result = testing::RunWithoutReadPermission(file, [&] {
    ListModel list{"stale"};
    if (LoadListBox(list, file).error_number() != EACCES || !list.empty()) return 1;
    if (SaveListBox({}, file).ok() || SaveListBox({"carol@x"}, file).ok()) return 2;
    return 0;
  });
  EXPECT_EQ(result, 0);

  // The same through the program's memory of failed reads, here with a folder in the way.
  testing::TestProgram p;
  const std::string other = dir.File("send_id1_10-20-30.dat");
  std::filesystem::create_directory(other);
  ListModel list;
  LoadListBox(p.program, list, other);
  ASSERT_EQ(p.prompter.asked.size(), 1u);
  EXPECT_NE(p.prompter.asked[0].find(other), std::string::npos);
  std::filesystem::remove(other);
  WriteFileBytes(other, "1\nclip.avi\n");
  EXPECT_FALSE(SaveListBox(p.program, {}, other).ok());
  EXPECT_FALSE(SaveListBox(p.program, {"new.avi"}, other).ok());
  EXPECT_EQ(ReadFileBytes(other), "1\nclip.avi\n");

  chmod(file.c_str(), 0644);
  EXPECT_EQ(ReadFileBytes(file), "2\nalice@x\nbob@x\n");
}

}  // namespace
}  // namespace korvane
