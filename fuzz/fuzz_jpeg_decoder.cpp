// Camera bytes into the JPEG decoder: it must decode or refuse, never read outside the input,
// and a decoded picture holds exactly width x height x 3 bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/jpeg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvane::Picture picture;
  if (korvane::DecodeJpeg(data, size, picture)) {
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height * 3) {
      std::abort();
    }
  }
  return 0;
}
