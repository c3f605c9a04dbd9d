/*
 * Starts the program as a forked child in a given folder, with standard input from /dev/null and
 * its output sent to files. RunProgram and RunConfig wait for it to end; BackgroundProgram keeps
 * it running for the test. Both paths use Start, which opens output files but does not create
 * them, so TempFile must make them first. WaitFor polls for the child's end. BackgroundProgram
 * records in exited_ when WaitExit has collected the child, so later signals and waits are
 * skipped.
 */
#include "tests/support/korvane_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/test_support.h"
#include "tests/support/wait.h"

namespace korvane::testing {

namespace {

// mkstemp picks a unique name and creates the empty file, which Start needs because it opens its
// outputs without O_CREAT.
std::string TempFile(const char* what) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string("korvane-") + what + "-XXXXXX"))
          .string();
  const int fd = mkstemp(pattern.data());
  if (fd >= 0) close(fd);
  return pattern;
}

// In the child: folder, output files, then the program.
pid_t Start(const std::string& program, const std::string& folder,
            const std::vector<std::string>& args, const std::string& out_path,
            const std::string& err_path) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(folder.c_str()) != 0) _exit(127);
  const int in = open("/dev/null", O_RDONLY);
  // With O_APPEND, when output and error name the same file, each write goes to the end instead of
  // overwriting the other.
  const int out = open(out_path.c_str(), O_WRONLY | O_APPEND);
  const int err = open(err_path.c_str(), O_WRONLY | O_APPEND);
  // Any failure in the child ends it with 127, the same status a failed execv gives. _exit skips
  // the exit handlers and stream flushing inherited from the parent.
  if (in < 0 || out < 0 || err < 0) _exit(127);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

int WaitFor(pid_t pid, int timeout_ms) {
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout_ms)) return -1;
  // -1 means the child was still running after timeout_ms. A child killed by SIGKILL (9) gives 128
  // + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::string& folder,
                      const std::vector<std::string>& args) {
  const std::string out_path = TempFile("out"), err_path = TempFile("err");
  ProgramRun run;
  const pid_t pid = Start(program, folder, args, out_path, err_path);
  if (pid > 0) {
    run.status = WaitFor(pid, 60000);
    // On timeout the child is killed and reaped so that no zombie is left; status stays -1.
    if (run.status == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  run.out = ReadFileBytes(out_path);
  run.err = ReadFileBytes(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return run;
}

void RunConfig(const std::string& program, const std::string& folder,
               std::vector<std::string> args) {
  // args is a copy, so putting "config" first leaves the caller's vector unchanged.
  args.insert(args.begin(), "config");
  const ProgramRun run = RunProgram(program, folder, args);
  EXPECT_EQ(run.status, 0) << run.err;
}

BackgroundProgram::BackgroundProgram(const std::string& program, const std::string& folder,
                                     const std::vector<std::string>& args, Errors errors)
    : output_path_(TempFile("background")) {
  pid_ = Start(program, folder, args, output_path_,
               errors == Errors::kDropped ? "/dev/null" : output_path_);
}

BackgroundProgram::~BackgroundProgram() {
  // A child that WaitExit has not collected is killed and reaped before its output file is
  // removed.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove(output_path_, ignored);
}

std::string BackgroundProgram::Output() const { return ReadFileBytes(output_path_); }

bool BackgroundProgram::WaitForOutput(const std::string& text, int timeout_ms) const {
  return WaitUntil([&] { return Output().find(text) != std::string::npos; }, timeout_ms);
}

void BackgroundProgram::Signal(int signal) {
  if (pid_ > 0 && !exited_) kill(pid_, signal);
}

bool BackgroundProgram::Running() {
  // waitpid with WNOHANG returns 0 only while the child exists and has not ended.
  return pid_ > 0 && !exited_ && waitpid(pid_, nullptr, WNOHANG) == 0;
}

int BackgroundProgram::WaitExit(int timeout_ms) {
  if (pid_ <= 0 || exited_) return -1;
  const int status = WaitFor(pid_, timeout_ms);
  // exited_ is set only once the status has been collected, so after a timeout the child can be
  // waited on again or killed by the destructor.
  if (status != -1) exited_ = true;
  return status;
}

long BackgroundProgram::StatusKb(const char* field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    // Matches only lines that start with the field name and a colon. For example "VmRSS:\t  1234
    // kB" gives 1234; the unit is not read.
    if (line.rfind(prefix, 0) == 0) {
      std::istringstream value(line.substr(prefix.size()));
      long kb = -1;
      value >> kb;
      return kb;
    }
  }
  return -1;
}

}  // namespace korvane::testing
