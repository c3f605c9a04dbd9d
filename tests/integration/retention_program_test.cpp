// Retention in the real headless program: pictures it wrote are held under a camera's size
// limit, a file of the user's in the same folder stays, and `korvane events` lists what went.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mail/list_file.h"
#include "tests/support/korvane_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/smtp_test_server.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::BackgroundProgram;
using testing::RunProgram;
using testing::TempDir;
using testing::WriteFileBytes;

// Python's csv module reads `korvane events --csv`: one line per deletion, "time_ms name why".
constexpr char kDeletions[] =
    "import csv, os, sys\n"
    "for row in csv.DictReader(open(sys.argv[1], newline='', encoding='utf-8')):\n"
    "    assert row['kind'] == 'deleted', row\n"
    "    print(row['time_ms'], os.path.basename(row['file']), row['result'])\n";

struct Picture {
  int64_t size = 0;
  int64_t mtime_ms = 0;
};

// The camera's pictures in the folder by number (door_<n>.bmp).
std::map<int, Picture> Pictures(const std::string& folder) {
  std::map<int, Picture> pictures;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("door_", 0) != 0) continue;
    struct stat info {};
    if (stat(entry.path().c_str(), &info) != 0) continue;
    pictures[std::stoi(name.substr(5))] = {
        static_cast<int64_t>(info.st_size),
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000};
  }
  return pictures;
}

TEST(RetentionProgram, OwnPicturesStayUnderTheSizeLimitAndTheUsersFileStays) {
  testing::TestcamProcess camera(KORVANE_TESTCAM_PATH);
  ASSERT_TRUE(camera.running());
  TempDir dir, scratch;
  const auto config = [&dir](std::vector<std::string> args) {
    testing::RunConfig(KORVANE_PROGRAM_PATH, dir.path(), std::move(args));
  };
  // Uncompressed pictures, so a few of them pass a megabyte.
  config({"add", camera.Url(), "preview_interval_s=1", "detection_interval_s=1",
          "difference_threshold=1", "detection_active=1", "action_picture=1", "capture_format=2",
          "picture_name_mode=1", "picture_user_text=door", "picture_add_number=1",
          "picture_folder=pics/"});
  config({"mask", "1", "--all"});
  const std::string pics = dir.File("pics");
  std::filesystem::create_directories(pics);
  // The user's own picture, a year old and as big as Korvane's.
  const std::string users = pics + "/my_door.bmp";
  WriteFileBytes(users, std::string(400000, 'u'));
  const timespec year_ago[2] = {{time(nullptr) - 365 * 86400, 0}, {time(nullptr) - 365 * 86400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, users.c_str(), year_ago, 0), 0);

  // A first run without a limit writes pictures.
  {
    BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
    ASSERT_TRUE(korvane.WaitForOutput("motion detected 8 of", 60000)) << korvane.Output();
    korvane.Signal(SIGINT);
    ASSERT_EQ(korvane.WaitExit(), 0) << korvane.Output();
    EXPECT_EQ(korvane.Output().find("retention"), std::string::npos) << korvane.Output();
  }
  int64_t written = 0;
  for (const auto& [number, picture] : Pictures(pics)) written += picture.size;
  constexpr int64_t kLimit = 1024 * 1024;
  ASSERT_GT(written, kLimit);

  // With one megabyte the next run's first check deletes the oldest; it keeps detecting.
  config({"set", "1", "keep_mb=1"});
  {
    BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
    ASSERT_TRUE(korvane.WaitForOutput("korvane: retention deleted ", 60000)) << korvane.Output();
    EXPECT_NE(korvane.Output().find("for size"), std::string::npos) << korvane.Output();
    ASSERT_TRUE(korvane.WaitForOutput("motion detected 2 of", 60000)) << korvane.Output();
    korvane.Signal(SIGINT);
    ASSERT_EQ(korvane.WaitExit(), 0) << korvane.Output();
  }

  const testing::ProgramRun listed =
      RunProgram(KORVANE_PROGRAM_PATH, dir.path(), {"events", "--kind", "deleted", "--csv"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  WriteFileBytes(scratch.File("deleted.csv"), listed.out);
  std::string rows;
  ASSERT_EQ(testing::RunPython(kDeletions, testing::ShellQuote(scratch.File("deleted.csv")), rows),
            0)
      << rows;
  std::vector<int> deleted;
  int64_t checked_ms = 0;
  std::istringstream lines(rows);
  for (std::string time_ms, name, why; lines >> time_ms >> name && std::getline(lines, why);) {
    EXPECT_EQ(why, " deleted by retention: size");
    ASSERT_EQ(name.rfind("door_", 0), 0u) << name;
    deleted.push_back(std::stoi(name.substr(5)));
    checked_ms = std::max<int64_t>(checked_ms, std::stoll(time_ms));
  }
  ASSERT_FALSE(deleted.empty()) << rows;

  const std::map<int, Picture> left = Pictures(pics);
  EXPECT_TRUE(std::filesystem::exists(users));
  // The oldest went, and what was there at the check fit the limit afterwards.
  int64_t kept_at_check = 0;
  for (int number : deleted) {
    // Numbers start over with each run: a picture of that name may be new since.
    if (left.count(number)) {
      EXPECT_GT(left.at(number).mtime_ms, checked_ms) << number;
    }
    for (const auto& [other, picture] : left) {
      if (picture.mtime_ms <= checked_ms) {
        EXPECT_LT(number, other);
      }
    }
  }
  for (const auto& [number, picture] : left) {
    if (picture.mtime_ms <= checked_ms) kept_at_check += picture.size;
  }
  EXPECT_LE(kept_at_check, kLimit);
  EXPECT_GT(kept_at_check, 0);
}

// No volume has that much free space: the first check finds the program folder's volume low
// with nothing of Korvane's there, says so on standard error and mails once through the camera
// with health alerts.
TEST(RetentionProgram, AVolumeBelowTheMinimumIsToldOnceAndMailedThroughTheCamera) {
  testing::TestcamProcess camera(KORVANE_TESTCAM_PATH);
  ASSERT_TRUE(camera.running());
  testing::SmtpTestServer smtp;
  ASSERT_TRUE(smtp.running());
  TempDir dir;
  const auto config = [&dir](std::vector<std::string> args) {
    testing::RunConfig(KORVANE_PROGRAM_PATH, dir.path(), std::move(args));
  };
  ASSERT_TRUE(SaveListBox({"watch@korvane.test"}, dir.File("address.dat")).ok());
  config({"add", camera.Url(), "camera_name=Door", "use_camera_name=1", "action_email=1",
          "smtp_host=" + smtp.HostAndPort(), "email_address_file=address.dat", "health_alerts=1"});
  config({"set", "--program", "min_free_mb=2147483647"});

  BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
  ASSERT_TRUE(korvane.WaitForOutput(
      " MB free, below the minimum; Korvane's own files are already removed", 30000))
      << korvane.Output();
  ASSERT_TRUE(testing::WaitUntil([&] { return !smtp.Mails().empty(); }, 30000));
  korvane.Signal(SIGTERM);
  ASSERT_EQ(korvane.WaitExit(), 0) << korvane.Output();
  EXPECT_EQ(korvane.Output().find("below the minimum"), korvane.Output().rfind("below the minimum"))
      << korvane.Output();

  const std::vector<std::string> mails = smtp.Mails();
  ASSERT_EQ(mails.size(), 1u);
  std::string read;
  ASSERT_EQ(testing::RunPython("import sys\n"
                               "from email import message_from_bytes, policy\n"
                               "m = message_from_bytes(open(sys.argv[1], 'rb').read(),"
                               " policy=policy.default)\n"
                               "print(m['Subject'], '|', m['To'], '|',"
                               " m.get_body(('plain',)).get_content().strip().endswith("
                               "'below the minimum; Korvane\\'s own files are already removed'))\n",
                               testing::ShellQuote(mails[0]), read),
            0)
      << read;
  EXPECT_EQ(read, "Disk low for camera Door | watch@korvane.test | True\n");
}

}  // namespace
}  // namespace korvane
