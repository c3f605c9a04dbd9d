#pragma once
// Pictures as Python's PIL (an independent reader) sees them.

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::testing {

struct PilImage {
  std::string format;  // "BMP", "JPEG", ... ("" when PIL could not open the file)
  std::string mode;    // PIL's own mode before conversion: "RGB", "L", "P", "1", ...
  int width = 0;
  int height = 0;
  int bmp_bits = 0;           // bits per pixel from a BMP file's header, else 0
  std::vector<uint8_t> data;  // converted to `convert_to`, top row first
};

// Opens every file in one Python run; convert_to is a PIL mode such as "RGB" or "L".
std::vector<PilImage> ReadWithPil(const std::vector<std::string>& paths,
                                  const std::string& convert_to = "RGB");

}  // namespace korvane::testing
