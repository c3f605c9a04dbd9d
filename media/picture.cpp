#include "media/picture.h"

#include <algorithm>
#include <new>

#include "media/vector_clones.h"

namespace korvane {

namespace {
// A grey picture's buffer that the next full-colour decode fills again is three times its
// size; anything beyond four times, and beyond this slack, is memory kept for nothing.
constexpr size_t kPixelSlackBytes = 1u << 20;
}  // namespace

void Picture::ResizePixels(size_t bytes) {
  if (pixels.capacity() > 4 * bytes + kPixelSlackBytes) std::vector<uint8_t>().swap(pixels);
  pixels.resize(bytes);
}

void Picture::CopyFrom(const Picture& source) {
  if (this == &source) return;
  try {
    ResizePixels(source.pixels.size());
    std::copy(source.pixels.begin(), source.pixels.end(), pixels.begin());
    width = source.width;
    height = source.height;
    bits = source.bits;
    palette = source.palette;
  } catch (const std::bad_alloc&) {
    Clear();
  }
}

void Picture::Clear() {
  std::vector<uint8_t>().swap(pixels);
  width = 0;
  height = 0;
}

int GreyLevelsOfFormat(PictureFormat format) {
  switch (format) {
    case PictureFormat::kGrey8:
      return 256;
    case PictureFormat::kGrey4:
      return 16;
    case PictureFormat::kGrey1:
      return 2;
    default:
      return 0;
  }
}

int BitsOfFormat(PictureFormat format) {
  switch (format) {
    case PictureFormat::kGrey8:
      return 8;
    case PictureFormat::kGrey4:
      return 4;
    case PictureFormat::kGrey1:
      return 1;
    default:
      return 24;
  }
}

void SetGreyPalette(Picture& picture, int levels) {
  picture.palette.fill(0);
  const uint32_t step = 255u / static_cast<uint32_t>(levels - 1);
  for (int i = 0; i < levels; ++i) {
    const uint32_t g = static_cast<uint32_t>(i) * step;
    picture.palette[i] = (g << 16) | (g << 8) | g;
  }
}

namespace {

// Index (n * L) >> 8 of every pixel with L = floor(0.299 R + 0.587 G + 0.114 B), computed
// exactly in integers (floating point gives 99 for a grey of 100). Dividing by 8 and then by
// 125 as a multiply-shift is exact for every sum up to 255000 and stays within 32 bits.
KORVANE_VECTOR_CLONES
void GreyIndexes(const uint8_t* bgr, uint8_t* out, size_t count, uint32_t levels) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t sum = 299u * bgr[3 * i + 2] + 587u * bgr[3 * i + 1] + 114u * bgr[3 * i];
    const uint32_t luma = ((sum >> 3) * 33555u) >> 22;
    out[i] = static_cast<uint8_t>((levels * luma) >> 8);
  }
}

bool IsGreyLevelCount(int levels) { return levels == 256 || levels == 16 || levels == 2; }

int BitsOfLevels(int levels) { return levels == 256 ? 8 : (levels == 16 ? 4 : 1); }

}  // namespace

void ConvertToGrey(Picture& picture, int levels) {
  if (picture.bits != 24 || !IsGreyLevelCount(levels)) return;
  const size_t count = static_cast<size_t>(picture.width) * picture.height;
  if (picture.pixels.size() < count * 3) return;
  // In place: index i is written after pixel i was read, and i <= 3i.
  GreyIndexes(picture.pixels.data(), picture.pixels.data(), count, levels);
  picture.pixels.resize(count);
  picture.bits = BitsOfLevels(levels);
  SetGreyPalette(picture, levels);
}

void ConvertToGreyFrom(const Picture& source, Picture& grey, int levels) {
  if (source.bits != 24 || !IsGreyLevelCount(levels)) {
    grey.CopyFrom(source);
    return;
  }
  const size_t count = static_cast<size_t>(source.width) * source.height;
  if (source.pixels.size() < count * 3) {
    grey.CopyFrom(source);
    return;
  }
  grey.ResizePixels(count);
  GreyIndexes(source.pixels.data(), grey.pixels.data(), count, levels);
  grey.width = source.width;
  grey.height = source.height;
  grey.bits = BitsOfLevels(levels);
  SetGreyPalette(grey, levels);
}

void ConvertToFormat(Picture& picture, PictureFormat format) {
  const int levels = GreyLevelsOfFormat(format);
  if (levels != 0) ConvertToGrey(picture, levels);
}

void ConvertToFormatFrom(const Picture& source, Picture& converted, PictureFormat format) {
  const int levels = GreyLevelsOfFormat(format);
  if (levels != 0) {
    ConvertToGreyFrom(source, converted, levels);
  } else {
    converted.CopyFrom(source);
  }
}

}  // namespace korvane
