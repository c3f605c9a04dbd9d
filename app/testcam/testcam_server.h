#pragma once
// The demo camera's HTTP server on 127.0.0.1: a JPEG picture on every path, or the configured
// fault. Thread-safety: Stop may be called from any thread while Run serves on another.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/testcam/testcam_options.h"
#include "app/testcam/testcam_scene.h"

namespace httplib {
class Server;
}

namespace korvane::testcam {

class TestcamServer {
 public:
  explicit TestcamServer(const TestcamOptions& options);
  ~TestcamServer();

  // Binds 127.0.0.1 at the options' port (0: any free one); the bound port, or -1.
  int Bind();
  // Serves until Stop; REQUIRES: Bind succeeded.
  void Run();
  // Ends Run; REQUIRES: IsRunning (httplib ignores a stop before it runs), called once.
  void Stop();
  bool IsRunning() const;

  // The body of the next picture answer: the scene's next frame or the file's current bytes;
  // false when the file cannot be read.
  bool NextPicture(std::string& bytes);
  // The raw-socket faults (hang, close, truncated) on one accepted connection; closes it.
  void ServeRawFault(int socket);

 private:
  class RawFaultServer;
  void InstallHandlers();

  TestcamOptions options_;
  std::optional<TestcamScene> scene_;
  std::atomic<uint64_t> frames_{0};
  std::atomic<bool> stopping_{false};
  std::unique_ptr<httplib::Server> server_;
};

}  // namespace korvane::testcam
