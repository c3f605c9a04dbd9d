#pragma once
// Makes every write of this process beyond `bytes` into a regular file fail (EFBIG), to test
// how writers cope with a disk that fills up or a write cut short. Restored on destruction.
// Hold it only around the write under test: it also limits any file the test itself writes.

#include <signal.h>
#include <sys/resource.h>

namespace korvane::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_limit_);
    // Without this the kernel ends the process with SIGXFSZ instead of failing the write.
    saved_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_limit_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_limit_);
    signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_limit_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

}  // namespace korvane::testing
