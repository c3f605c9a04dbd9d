#pragma once
// The demo camera's synthetic scene: a textured still background and a bright disc that moves
// a fixed step with every frame, so any two consecutive frames differ and frame 0 is always the
// same. Thread-safety: Render is const and may run on several threads at once.

#include <cstdint>
#include <vector>

#include "media/picture.h"

namespace korvane::testcam {

class TestcamScene {
 public:
  // REQUIRES: width and height >= 16.
  TestcamScene(int width, int height);

  // Frame number `frame`: the background with the disc at its frame-th position.
  Picture Render(uint64_t frame) const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_;
  int height_;
  std::vector<uint8_t> background_;  // bottom row first, blue, green, red
};

}  // namespace korvane::testcam
