// Feeds arbitrary bytes to the BMP reader: it must refuse or read, never touch memory it does
// not own, and hand back exactly width x height x 3 bytes when it reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvane::CBMPFile bmp;
  int width = -1, height = -1;
  auto rgb = bmp.ReadBmpMemory(data, size, width, height);
  if (rgb.has_value()) {
    if (width <= 0 || height <= 0 ||
        rgb->size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) {
      std::abort();
    }
  }
  return 0;
}
