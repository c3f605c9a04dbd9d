// Base64: any text into the decoder, and any bytes through an encode and decode round trip,
// which must give the bytes back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mail/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvane::CBase64 codec;
  std::vector<uint8_t> out;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int decoded = codec.Decode(text, out);
  if (decoded < 0 || static_cast<size_t>(decoded) != out.size() || out.size() > size) std::abort();

  const std::string encoded = codec.Encode(data, size);
  if (encoded.size() != (size + 2) / 3 * 4) std::abort();
  if (codec.Decode(encoded, out) != static_cast<int>(size)) std::abort();
  if (size > 0 && std::string(out.begin(), out.end()) != text) std::abort();
  return 0;
}
