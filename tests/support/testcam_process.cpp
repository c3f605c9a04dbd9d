/*
 * Starts the camera program as a child with its stdout on a pipe, reads the port from the first
 * line the child prints, and stops it with SIGTERM, then SIGKILL. A failed pipe, fork or port line
 * leaves running() false. Stop keeps the wait status, so a second Stop and the destructor return
 * it without signalling again.
 */
#include "tests/support/testcam_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace korvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The first line the child prints, waiting at most `limit` (sanitizer builds start slowly).
std::string ReadFirstLine(int fd, Clock::duration limit) {
  std::string line;
  const auto deadline = Clock::now() + limit;
  // Reads one byte at a time, so nothing past the newline is taken from the pipe; the 50 ms poll
  // lets the deadline be checked even when the child stays silent.
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char c = 0;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    // End of input, a read error or the deadline all give an empty string, which atoi in the
    // constructor turns into 0.
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

// waitpid with a bounded wait; the status, or -1 when the child is still there.
int WaitFor(pid_t pid, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

TestcamProcess::TestcamProcess(const std::string& program, const std::vector<std::string>& args,
                               int exit_after_s) {
  // Port 0 lets the child pick a free port, which it then prints as its first line.
  std::vector<std::string> all = {program, "--port", "0", "--exit-after",
                                  std::to_string(exit_after_s)};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl ran, no death signal would ever come, so the child quits
    // here.
    if (getppid() != parent) _exit(127);
    dup2(pipe_fds[1], STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  pid_ = pid;
  stdout_fd_ = pipe_fds[0];
  const std::string line = ReadFirstLine(stdout_fd_, std::chrono::seconds(30));
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) Stop();
}

TestcamProcess::~TestcamProcess() {
  Stop();
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::string TestcamProcess::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int TestcamProcess::Stop() {
  if (pid_ <= 0) return wait_status_;
  kill(pid_, SIGTERM);
  wait_status_ = WaitFor(pid_, std::chrono::seconds(20));
  // -1 means the child outlived 20 s or waitpid failed; it is then killed, and the stored status
  // stays -1.
  if (wait_status_ == -1) {
    kill(pid_, SIGKILL);
    WaitFor(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
  return wait_status_;
}

}  // namespace korvane::testing
