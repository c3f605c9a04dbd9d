#pragma once
// The built-in demo camera: the demo camera server on 127.0.0.1 in a thread of its own, and a
// camera in the table that watches it with a mask over the whole picture, so a new user sees
// motion detection work at once.

#include <memory>
#include <string>
#include <thread>

#include "core/application.h"

namespace korvane {

namespace testcam {
class TestcamServer;
}

class DemoCamera {
 public:
  DemoCamera();
  ~DemoCamera();
  // Starts the server; false when it cannot listen.
  bool Start();
  std::string Address() const;
  // Points the demo camera of the table at the server (adding it at the first start) and starts
  // its detection.
  void AddTo(Application& app);

  static constexpr char kCameraName[] = "Korvane demo camera";

 private:
  std::unique_ptr<testcam::TestcamServer> server_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace korvane
