#pragma once
// The picture buffer every camera picture lives in: bottom row first, no row padding;
// 24 bits as blue, green, red; 8/4/1 bits as one grey index byte per pixel with a palette.
// Thread-safety: none; camera pictures are guarded by the camera lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane {

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits = 24;  // 24, 8, 4 or 1
  std::vector<uint8_t> pixels;
  std::array<uint32_t, 256> palette{};  // 0x00RRGGBB as blue, green, red, 0 bytes

  bool HasData() const { return !pixels.empty(); }
  int BytesPerPixel() const { return bits == 24 ? 3 : 1; }
  size_t RowBytes() const { return static_cast<size_t>(width) * BytesPerPixel(); }
  // Copying reuses the pixel buffer (see ResizePixels); when memory runs out the copy is 0 x 0
  // without pixels.
  void CopyFrom(const Picture& source);
  // Sizes the pixel bytes, reusing the buffer; a buffer far larger than `bytes` is given back
  // first, so that after one huge picture memory follows the picture size down. Throws
  // std::bad_alloc like std::vector.
  void ResizePixels(size_t bytes);
  void Clear();
};

// A camera's display or test format as stored (32 bits). 1 is never offered and, like any
// other unknown code, means full colour.
enum class PictureFormat : int32_t { kColour24 = 0, kGrey8 = 2, kGrey4 = 3, kGrey1 = 4 };

// Grey levels of a format: 256, 16 or 2; 0 for anything else (24 bits).
int GreyLevelsOfFormat(PictureFormat format);
int BitsOfFormat(PictureFormat format);  // 24, 8, 4 or 1

// Converts a 24-bit picture in place to `levels` grey levels (256, 16 or 2): index (n*L)>>8 with
// L = 0.299 R + 0.587 G + 0.114 B truncated; sets the grey palette and bits. Other pictures and
// level counts are left as they are.
void ConvertToGrey(Picture& picture, int levels);
// The same into another picture, sparing the copy: grey = source converted.
void ConvertToGreyFrom(const Picture& source, Picture& grey, int levels);
// Converts to a display or test format (full colour = unchanged).
void ConvertToFormat(Picture& picture, PictureFormat format);
void ConvertToFormatFrom(const Picture& source, Picture& converted, PictureFormat format);
// The grey value of palette entry i for n levels: i * (255 / (n - 1)).
void SetGreyPalette(Picture& picture, int levels);

}  // namespace korvane
