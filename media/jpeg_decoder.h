#pragma once
// JPEG decoding from memory into the camera picture format (24 bits, blue-green-red, bottom
// row first). Thread-safety: independent calls may run on any threads.

#include <cstddef>
#include <cstdint>

#include "media/picture.h"

namespace korvane {

// Pictures with more pixels than this are refused before any large allocation.
constexpr int64_t kMaxPicturePixels = 64LL * 1000 * 1000;

// Decodes size bytes into picture. Empty input, CMYK/YCCK, oversized and broken pictures fail,
// and so does a damaged one, which does not decode whole (cut short, corrupt data); damaged
// (when given) tells that case. On failure picture keeps its size but loses its pixels.
bool DecodeJpeg(const uint8_t* data, size_t size, Picture& picture, bool* damaged = nullptr);

}  // namespace korvane
