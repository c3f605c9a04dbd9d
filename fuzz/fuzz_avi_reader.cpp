// AVI reader over arbitrary bytes: opening, reading and decoding every position must stay
// inside the input and never crash.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/avi_reader.h"
#include "media/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvane::AviReader reader;
  if (!reader.OpenMemory(data, size)) return 0;
  std::vector<uint8_t> bytes;
  korvane::Picture picture;
  const int64_t length = reader.length() < 256 ? reader.length() : 256;
  for (int64_t position = 0; position < length; ++position) {
    reader.ReadFrame(position, bytes);
    reader.DecodeFrame(position, picture);
  }
  reader.DecodeFrame(reader.length() - 1, picture);
  return 0;
}
