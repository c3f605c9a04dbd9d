#pragma once
// Korvane's own reader and writer of uncompressed Windows bitmaps (1, 4, 8 and 24 bits).
// Nothing is thrown or shown: each operation leaves its outcome in status() ("OK" or the last
// error text) and returns a failure value. The reader refuses what it cannot read safely:
// compressed files, 16 and 32 bits, pictures over 64 megapixels or with absurd headers. Pixels
// whose bytes are missing from the file read as black.
// Thread-safety: one object per thread; separate objects are independent.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "media/picture.h"

namespace korvane {

class CBMPFile {
 public:
  // Reads the headers only; width, height and bits are 0 on failure.
  bool ReadBmpInfo(const std::string& path, int& width, int& height, int& bits);
  // The whole picture as width x height x 3 bytes, red, green, blue, top row first.
  std::optional<std::vector<uint8_t>> ReadBmp(const std::string& path, int& width, int& height);
  // The same from bytes in memory (a downloaded picture).
  std::optional<std::vector<uint8_t>> ReadBmpMemory(const uint8_t* data, size_t size, int& width,
                                                    int& height);

  // pixels: width x 3 bytes per row (blue, green, red) without padding, the first row of the
  // buffer being the bottom row of the picture. False when the file cannot be made or written.
  bool WriteBmp24(const std::string& path, const uint8_t* pixels, int width, int height);
  // pixels: one colour index per pixel, rows as for WriteBmp24; bits 1, 2, 4 or 8; palette:
  // `colours` entries 0x00RRGGBB (at most 256). Indices are cut to `bits` bits.
  bool WriteBmpPalette(const std::string& path, const uint8_t* pixels, int width, int height,
                       int bits, int colours, const uint32_t* palette);

  const std::string& status() const { return status_; }
  // The last write found a link, FIFO or other non-file in the file's place; status() says so.
  bool refused() const { return refused_; }

 private:
  struct Header;
  bool ReadHeader(std::FILE* file, Header& header);
  std::optional<std::vector<uint8_t>> ReadPixels(std::FILE* file, int& width, int& height);
  // Reads up to n bytes, counting what arrived.
  size_t Read(std::FILE* file, void* into, size_t n);
  bool Skip(std::FILE* file, uint64_t n);

  std::string status_ = "OK";
  bool refused_ = false;
  uint64_t bytes_read_ = 0;
};

// A BMP camera picture from memory into the camera format (24 bits, blue-green-red, bottom row
// first). False for anything the reader refuses; picture then keeps its size, without pixels.
bool DecodeBmp(const uint8_t* data, size_t size, Picture& picture);

}  // namespace korvane
