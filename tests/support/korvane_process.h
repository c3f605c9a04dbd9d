#pragma once
// The korvane program as a child process in a folder: run to its end with its output captured,
// or started in the background and stopped by the test (killed when the object goes).
// Thread-safety: one object per thread; not copyable.

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvane::testing {

struct ProgramRun {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it did not end in 60 s
  std::string out;
  std::string err;
};

// Runs program with args in folder and waits for its end.
ProgramRun RunProgram(const std::string& program, const std::string& folder,
                      const std::vector<std::string>& args);

// `program config ARGS...` in folder; a failure is a test failure with the program's words.
void RunConfig(const std::string& program, const std::string& folder,
               std::vector<std::string> args);

class BackgroundProgram {
 public:
  enum class Errors { kInOutput, kDropped };
  // Standard output (and error, unless dropped) go to a file outside folder.
  BackgroundProgram(const std::string& program, const std::string& folder,
                    const std::vector<std::string>& args, Errors errors = Errors::kInOutput);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  std::string Output() const;
  // Polls the output for text for at most timeout_ms.
  bool WaitForOutput(const std::string& text, int timeout_ms = 30000) const;
  void Signal(int signal);
  bool Running();
  // The exit status, or -1 when it did not end in time.
  int WaitExit(int timeout_ms = 30000);
  pid_t pid() const { return pid_; }
  // A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
  long StatusKb(const char* field) const;

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_path_;
};

}  // namespace korvane::testing
