#include "mail/status_protocol.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/program_state.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::TestProgram;

class MailProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    t.program.program_folder = dir.path() + "/";
    t.program.settings.transfer_protocols = true;
    CalendarTime when;
    when.year = 2024, when.month = 3, when.day = 7, when.hour = 14, when.minute = 2;
    when.second = 30;
    t.clock.SetCalendar(when);
  }
  std::string Protocol() { return ReadFileBytes(dir.File("email_protocol.txt")); }
  TempDir dir;
  TestProgram t;
};

TEST_F(MailProtocol, FirstLineOfARunReplacesTheFileLaterLinesAppend) {
  testing::WriteFileBytes(dir.File("email_protocol.txt"), "last run\n");
  WriteMailProtocol(t.program, "");
  WriteMailProtocol(t.program, "prepare email sending !");
  t.program.date_format = 1;
  t.program.time_format = 1;
  WriteMailProtocol(t.program, "connection OK !");
  EXPECT_EQ(Protocol(),
            "\n"
            "prepare email sending ! [ 07/03/2024 at 02:02:30 PM ]\n"
            "connection OK ! [ 2024/03/07 at 14:02:30 ]\n");
  // The FTP file keeps its own flag.
  EXPECT_TRUE(t.program.ftp_protocol_first_line);
}

TEST_F(MailProtocol, SwitchOffWritesNothing) {
  t.program.settings.transfer_protocols = false;
  WriteMailProtocol(t.program, "prepare email sending !");
  EXPECT_FALSE(std::filesystem::exists(dir.File("email_protocol.txt")));
  // The run's first written line still truncates once the switch is on.
  EXPECT_TRUE(t.program.email_protocol_first_line);
}

TEST_F(MailProtocol, UnopenableFileIsSkippedAndTheNextWriteStillTruncates) {
  std::filesystem::create_directory(dir.File("email_protocol.txt"));
  WriteMailProtocol(t.program, "lost");
  std::filesystem::remove(dir.File("email_protocol.txt"));
  testing::WriteFileBytes(dir.File("email_protocol.txt"), "old\n");
  WriteMailProtocol(t.program, "");
  EXPECT_EQ(Protocol(), "\n");
}

}  // namespace
}  // namespace korvane
