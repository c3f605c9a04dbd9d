#pragma once
// The korvane program as a child process of a test, started in a folder with its standard
// output going to a file there; killed when the object goes if it still runs. Also writes the
// camera list such a run starts from.
// Thread-safety: one object per thread; not copyable.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::testing {

class KorvaneProcess {
 public:
  // program: path of korvane (tests of test_integration pass KORVANE_PROGRAM_PATH).
  KorvaneProcess(const std::string& program, const std::string& folder,
                 const std::vector<std::string>& args);
  ~KorvaneProcess();
  KorvaneProcess(const KorvaneProcess&) = delete;
  KorvaneProcess& operator=(const KorvaneProcess&) = delete;

  std::string Output() const;
  // True once the output holds text (waits at most 30 s).
  bool WaitForLine(const std::string& text) const;
  // Waits for the end; the exit status, or -1 when it did not end in time.
  int WaitExit(int timeout_ms = 30000);
  bool Running();
  void Signal(int signal);
  pid_t pid() const { return pid_; }
  // A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
  long StatusKb(const char* field) const;

 private:
  static inline int counter_ = 0;
  std::string out_path_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// One camera of a camera list written for a korvane run.
struct CameraSpec {
  std::string url;
  int16_t interval_s = 1;
  bool detect = false;  // with a full mask of mask_width x mask_height
  int mask_width = 0, mask_height = 0;
  bool stop_on_failures = false;
  int32_t max_failures = 3;
  std::string name;
  std::string protocol_file;  // when set, a line for every test goes there
};

// Writes folder/cameras.dat (and the mask files) holding the cameras, previewing, and
// detecting where asked.
void WriteCamerasFile(const std::string& folder, const std::vector<CameraSpec>& cameras);

}  // namespace korvane::testing
