/*
 * Names event kinds and prepares detection thumbnails on the writer's side. It scales a picture to
 * a small 24-bit copy by picking the nearest pixel, draws a two-pixel box outline, and completes a
 * ThumbnailSource from the pictures lent to it, then lets them go.
 */
#include "core/event_log.h"

#include <algorithm>
#include <cstring>

#include "core/change_filter.h"

namespace korvane {

const char* EventKindName(EventKind kind) {
  switch (kind) {
    case EventKind::kDetection:
      return "detection";
    case EventKind::kDetectionStart:
      return "detection_start";
    case EventKind::kDetectionStop:
      return "detection_stop";
    case EventKind::kAction:
      return "action";
    case EventKind::kSuppressed:
      return "suppressed";
    case EventKind::kDeleted:
      return "deleted";
    case EventKind::kCameraLost:
      return "camera_lost";
    case EventKind::kCameraBack:
      return "camera_back";
    case EventKind::kCameraFrozen:
      return "camera_frozen";
    case EventKind::kCameraStillLost:
      return "camera_still_lost";
    case EventKind::kCameraUnfrozen:
      return "camera_unfrozen";
  }
  // Reached only for a value outside the listed kinds.
  return "detection";
}

void ScaleDownPicture(const Picture& picture, int max_width, Picture& small) {
  small.Clear();
  const int bpp = picture.BytesPerPixel();
  // A picture without size, or with fewer bytes than its rows need, leaves small empty.
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() < picture.RowBytes() * static_cast<size_t>(picture.height)) {
    return;
  }
  const int width = std::min(picture.width, max_width);
  // Height keeps the proportions: 640x480 at max_width 320 gives 320x240. The max with 1 keeps a
  // very wide picture at least one row high.
  const int height = std::max(1, static_cast<int>(int64_t{picture.height} * width / picture.width));
  small.width = width;
  small.height = height;
  small.bits = 24;
  small.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    // Each output row samples source row y x height / small height; both pictures store rows in
    // the same order.
    const uint8_t* row =
        picture.pixels.data() + picture.RowBytes() * (int64_t{y} * picture.height / height);
    uint8_t* out = small.pixels.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      const uint8_t* in = row + static_cast<size_t>(int64_t{x} * picture.width / width) * bpp;
      if (bpp == 3) {
        std::memcpy(out + 3 * x, in, 3);
      } else {
        // Grey pixels are palette indices; the entry's low byte is written first.
        const uint32_t colour = picture.palette[*in];
        out[3 * x] = colour & 0xFF;
        out[3 * x + 1] = (colour >> 8) & 0xFF;
        out[3 * x + 2] = (colour >> 16) & 0xFF;
      }
    }
  }
}

void DrawMotionBox(Picture& picture, const MotionBox& box, uint32_t colour) {
  const int bpp = picture.BytesPerPixel();
  if (box.Empty() || picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() < picture.RowBytes() * static_cast<size_t>(picture.height)) {
    return;
  }
  const uint8_t bgr[3] = {static_cast<uint8_t>((colour >> 16) & 0xFF),
                          static_cast<uint8_t>((colour >> 8) & 0xFF),
                          static_cast<uint8_t>(colour & 0xFF)};
  // The highest index of the depth: 255 for 8 bits, 15 for 4, otherwise 1.
  const uint8_t grey = static_cast<uint8_t>(picture.bits == 8 ? 255 : picture.bits == 4 ? 15 : 1);
  auto put = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return;
    // The box has a top-left origin but rows are stored bottom first: with height 240, y 0 is
    // stored row 239.
    uint8_t* p = picture.pixels.data() +
                 (static_cast<size_t>(picture.height - 1 - y) * picture.width + x) * bpp;
    if (bpp == 3) {
      p[0] = bgr[0];
      p[1] = bgr[1];
      p[2] = bgr[2];
    } else {
      *p = grey;
    }
  };
  // Inclusive edges: x 10 and width 5 give right 14.
  const int right = box.x + box.width - 1, bottom = box.y + box.height - 1;
  // Two passes, the second one pixel inward, make each edge two pixels wide: columns 10, 11, 13
  // and 14 in that example.
  for (int line = 0; line < 2; ++line) {
    for (int x = box.x; x <= right; ++x) {
      put(x, box.y + line);
      put(x, bottom - line);
    }
    for (int y = box.y; y <= bottom; ++y) {
      put(box.x + line, y);
      put(right - line, y);
    }
  }
}

void CompleteThumbnailSource(ThumbnailSource& source) {
  ThumbnailSource::Comparison& compare = source.compare;
  if (compare.reference && compare.tested && compare.mask) {
    FindChangedArea(*compare.reference, *compare.tested, *compare.mask, compare.threshold,
                    source.area);
  }
  // Runs after the comparison, so when both are lent the counted map decides the area.
  if (source.counted) AreaOfChanges(*source.counted, source.area);
  // Drops the lent pictures so their memory can go once no other owner holds them.
  compare = {};
  source.counted.reset();
  if (source.picture) {
    ScaleDownPicture(*source.picture, 320, source.small);
    source.picture_width = source.picture->width;
    source.picture_height = source.picture->height;
    source.picture.reset();
  }
}

}  // namespace korvane
