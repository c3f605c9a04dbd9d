#pragma once
// Lets the user pick the AVI codec. Headless: Motion JPEG without asking.
// Thread-safety: main thread only.

#include <string>

namespace korvane {

enum class VideoCodec { kUncompressed = 0, kMotionJpeg = 1 };

struct CodecChoice {
  VideoCodec codec = VideoCodec::kMotionJpeg;
  int quality = 75;  // Motion JPEG quality, 1..100
};

class CodecChooser {
 public:
  virtual ~CodecChooser() = default;
  // Fills choice and returns true when the user confirmed; false when cancelled.
  virtual bool Choose(CodecChoice& choice) = 0;
};

}  // namespace korvane
