#pragma once
// The mask of tested pixels: one byte per pixel, 1 = tested. In memory its rows run bottom row
// first like the pictures; the file holds them top row first.
// Thread-safety: none; guarded by the camera lock.

#include <cstdint>
#include <vector>

namespace korvane {

struct Mask {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bytes;

  bool IsValid() const { return !bytes.empty(); }
};

}  // namespace korvane
