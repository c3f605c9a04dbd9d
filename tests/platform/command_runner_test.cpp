#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "platform/shell_command_runner.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

TEST(ShellCommandRunnerTest, ReturnsTheStatusTheShellReports) {
  struct Case {
    const char* command_line;
    int status;
  } cases[] = {
      {"true", 0},
      {"exit 3", 3},
      {"korvane_no_such_program_here", 127},  // the shell fails, nothing else happens
      {"kill -KILL $$", 128 + SIGKILL},
  };
  ShellCommandRunner runner;
  for (const Case& c : cases) EXPECT_EQ(runner.Run(c.command_line), c.status) << c.command_line;
}

TEST(ShellCommandRunnerTest, ShellThatCannotStartGivesMinusOne) {
  ShellCommandRunner runner("/korvane/no/such/sh");
  EXPECT_EQ(runner.Run("true"), -1);
}

// The program path goes to the shell unquoted: "dir/my prog" runs "dir/my" with "prog".
// The program sleeps before it writes, so finding its output proves Run waited for it.
TEST(ShellCommandRunnerTest, PathWithBlankIsSplitAndRunWaitsForTheEnd) {
  TempDir dir;
  const std::string out = dir.File("args.txt");
  WriteFileBytes(dir.File("my"), "#!/bin/sh\nsleep 0.3\nprintf '%s|' \"$@\" > \"" + out + "\"\n");
  ASSERT_EQ(chmod(dir.File("my").c_str(), 0755), 0);
  WriteFileBytes(dir.File("my prog"), "#!/bin/sh\necho wrong > \"" + out + "\"\n");
  ASSERT_EQ(chmod(dir.File("my prog").c_str(), 0755), 0);

  ShellCommandRunner runner;
  EXPECT_EQ(runner.Run(dir.File("my prog") + " -x 'two words'"), 0);
  EXPECT_EQ(ReadFileBytes(out), "prog|-x|two words|");
}

// A program that outlives us must not hold our files, above all the single-instance lock.
TEST(ShellCommandRunnerTest, ProgramInheritsNoOpenFilesOfOurs) {
  TempDir dir;
  const int fd = open(dir.File("held").c_str(), O_WRONLY | O_CREAT, 0644);  // no O_CLOEXEC
  ASSERT_GE(fd, 3);
  ShellCommandRunner runner;
  EXPECT_EQ(runner.Run("test -e /proc/self/fd/" + std::to_string(fd)), 1);
  EXPECT_EQ(runner.Run("test -e /proc/self/fd/1"), 0);  // the standard streams stay
  close(fd);
}

// Socket code ignores SIGPIPE; pipelines in the user's program need it back.
TEST(ShellCommandRunnerTest, ProgramGetsDefaultSigpipe) {
  TempDir dir;
  struct sigaction old_action = {};
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_action), 0);
  ShellCommandRunner runner;
  const int status = runner.Run("grep SigIgn /proc/self/status > " + dir.File("status"));
  sigaction(SIGPIPE, &old_action, nullptr);
  ASSERT_EQ(status, 0);

  std::istringstream line(ReadFileBytes(dir.File("status")));
  std::string label;
  std::string mask_hex;
  line >> label >> mask_hex;
  const unsigned long long ignored = std::strtoull(mask_hex.c_str(), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << mask_hex;
}

// Each caller waits for its own program, not for whichever child ends first.
TEST(ShellCommandRunnerTest, ConcurrentRunsGetTheirOwnStatus) {
  ShellCommandRunner runner;
  int slow_status = -2;
  std::thread slow([&] { slow_status = runner.Run("sleep 0.3; exit 4"); });
  const int fast_status = runner.Run("exit 5");
  slow.join();
  EXPECT_EQ(fast_status, 5);
  EXPECT_EQ(slow_status, 4);
}

}  // namespace
}  // namespace korvane
