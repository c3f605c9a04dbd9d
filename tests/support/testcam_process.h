#pragma once
// Runs the demo camera (korvane-testcam) as a child process for a test: started with the given
// arguments on a free port of 127.0.0.1, stopped with SIGTERM when the object goes.
// The camera also dies with the thread that started it (a crashed test leaves nothing behind)
// and ends by itself after exit_after_s.
// Thread-safety: one object per thread; not copyable.

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvane::testing {

class TestcamProcess {
 public:
  // program: path of korvane-testcam (tests of test_integration pass KORVANE_TESTCAM_PATH).
  // args: more arguments ("--fault", "hang", ...); --port 0 and --exit-after are added.
  TestcamProcess(const std::string& program, const std::vector<std::string>& args = {},
                 int exit_after_s = 600);
  ~TestcamProcess();
  TestcamProcess(const TestcamProcess&) = delete;
  TestcamProcess& operator=(const TestcamProcess&) = delete;

  // True once the camera printed its port, until Stop. port() stays valid after Stop.
  bool running() const { return port_ > 0 && pid_ > 0; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // http://127.0.0.1:<port><path>
  std::string Url(const std::string& path = "/snap.jpg") const;
  // Sends SIGTERM and waits; the wait status of the camera (or -1). Killed after 20 s.
  int Stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  int stdout_fd_ = -1;
  int wait_status_ = -1;
};

}  // namespace korvane::testing
