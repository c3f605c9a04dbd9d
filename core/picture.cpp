/*
 * Copies and clears pictures, and converts 24-bit pictures in place to grey formats with one index
 * byte per pixel and a grey palette. The format numbers are mapped to grey levels and bits;
 * formats outside 2 to 4 leave the picture as it is.
 */
#include "core/picture.h"

#include <new>

namespace korvane {

void Picture::CopyFrom(const Picture& source) {
  if (this == &source) return;
  // If the pixel copy runs out of memory, the picture is emptied rather than left half copied;
  // bits and palette stay as they were.
  try {
    pixels.assign(source.pixels.begin(), source.pixels.end());
    width = source.width;
    height = source.height;
    bits = source.bits;
    palette = source.palette;
  } catch (const std::bad_alloc&) {
    Clear();
  }
}

void Picture::Clear() {
  // Swapping with an empty vector releases the capacity, which clear() would keep.
  std::vector<uint8_t>().swap(pixels);
  width = 0;
  height = 0;
}

int GreyLevelsOfFormat(int format) {
  switch (format) {
    case 2: return 256;
    case 3: return 16;
    case 4: return 2;
    default: return 0;
  }
}

int BitsOfFormat(int format) {
  switch (format) {
    case 2: return 8;
    case 3: return 4;
    case 4: return 1;
    default: return 24;
  }
}

void SetGreyPalette(Picture& picture, int levels) {
  picture.palette.fill(0);
  // With 16 levels the step is 255 / 15 = 17, so index 15 maps to grey 255. With 2 levels, index 1
  // maps to grey 255.
  const uint32_t step = 255u / static_cast<uint32_t>(levels - 1);
  for (int i = 0; i < levels; ++i) {
    const uint32_t g = static_cast<uint32_t>(i) * step;
    picture.palette[i] = (g << 16) | (g << 8) | g;
  }
}

namespace {

inline int LumaFloat(int red, int green, int blue) {
  return static_cast<int>(0.299 * red + 0.587 * green + 0.114 * blue);
}

}  // namespace

void ConvertToGrey(Picture& picture, int levels) {
  if (picture.bits != 24 || (levels != 256 && levels != 16 && levels != 2)) return;
  const size_t count = static_cast<size_t>(picture.width) * picture.height;
  if (picture.pixels.size() < count * 3) return;
  uint8_t* data = picture.pixels.data();
  // The luma is computed the float way; the loop is written so the compiler can vectorise the
  // float arithmetic, and it writes the index bytes in place over the front of the buffer.
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = data + i * 3;
    // Pixels are stored blue, green, red. Byte i is written only after pixel i has been read, and
    // i is at most 3i, so no unread pixel is overwritten.
    const int luma = LumaFloat(p[2], p[1], p[0]);
    // A luma of 200 gives index 200 at 256 levels, 3200 >> 8 = 12 at 16 levels, and 400 >> 8 = 1
    // at 2 levels.
    data[i] = static_cast<uint8_t>((levels * luma) >> 8);
  }
  picture.pixels.resize(count);
  picture.bits = levels == 256 ? 8 : (levels == 16 ? 4 : 1);
  SetGreyPalette(picture, levels);
}

void ConvertToFormat(Picture& picture, int format) {
  const int levels = GreyLevelsOfFormat(format);
  if (levels != 0) ConvertToGrey(picture, levels);
}

}  // namespace korvane
