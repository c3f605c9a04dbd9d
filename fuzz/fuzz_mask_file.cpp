// Any file as a mask file: read whole or refused, never more memory than the file holds.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/motion_detection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/korvane-fuzz-mask-" + std::to_string(getpid()) + ".bin";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  korvane::Mask mask;
  if (korvane::ReadMaskFile(path, mask).ok()) {
    if (mask.bytes.size() + 8 != size ||
        mask.bytes.size() != static_cast<size_t>(mask.width) * mask.height) {
      std::abort();
    }
  }
  return 0;
}
