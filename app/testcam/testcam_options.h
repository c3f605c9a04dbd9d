#pragma once
// Command line of the demo camera.

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::testcam {

// How the camera misbehaves, for tests of the fetch path.
enum class Fault {
  kNone,
  kHang,       // accepts the request and never answers
  kClose,      // closes the connection without an answer
  kNotFound,   // answers 404
  kEmpty,      // answers 200 with an empty body
  kTruncated,  // promises the whole picture, sends half of it and closes
  kHalfJpeg,   // a complete answer whose body is only the first half of a picture
  kGarbage,    // answers 200 with bytes that are no picture
  kSlow,       // sends the picture in small pieces over about two seconds
};

struct TestcamOptions {
  int port = 0;  // 0: any free port
  int width = 640;
  int height = 480;
  bool still = false;
  std::string file;  // serve this file's current bytes instead of the scene
  Fault fault = Fault::kNone;
  int exit_after_s = 0;  // 0: run until SIGTERM or SIGINT
  int quality = 85;
};

// Fills options from argv; false with a message in error on bad input.
bool ParseOptions(const std::vector<std::string>& args, TestcamOptions& options,
                  std::string& error);
const char* UsageText();

}  // namespace korvane::testcam
