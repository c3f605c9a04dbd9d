#include "core/event_log.h"

#include <algorithm>
#include <cstring>

#include "core/change_filter.h"
#include "media/vector_clones.h"

namespace korvane {

namespace {

// Absolute differences of two byte runs: contiguous, so the compiler vectorises it.
KORVANE_VECTOR_CLONES
void RowDifferences(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t x = a[i], y = b[i];
    out[i] = x > y ? x - y : y - x;
  }
}

// 0xFF where a tested 24-bit pixel changed (its channel differences reach limit), else 0.
KORVANE_VECTOR_CLONES
uint32_t MarkRow24(const uint8_t* differences, const uint8_t* mask, size_t count, uint16_t limit,
                   uint8_t* marks) {
  uint32_t changed = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t sum =
        static_cast<uint16_t>(differences[3 * i] + differences[3 * i + 1] + differences[3 * i + 2]);
    const uint8_t hit = static_cast<uint8_t>((mask[i] == 1) & (sum >= limit));
    marks[i] = static_cast<uint8_t>(0 - hit);
    changed += hit;
  }
  return changed;
}

KORVANE_VECTOR_CLONES
uint32_t MarkRowGrey(const uint8_t* a, const uint8_t* b, const uint8_t* mask, size_t count,
                     uint8_t limit, uint8_t* marks) {
  uint32_t changed = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t x = a[i], y = b[i];
    const uint8_t d = x > y ? x - y : y - x;
    const uint8_t hit = static_cast<uint8_t>((mask[i] == 1) & (d >= limit));
    marks[i] = static_cast<uint8_t>(0 - hit);
    changed += hit;
  }
  return changed;
}

bool AnyMarked(const uint8_t* marks, size_t count) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, marks + i, 8);
    any |= word;
  }
  for (; i < count; ++i) any |= marks[i];
  return any != 0;
}

}  // namespace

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
  return "detection";
}

void ScaleDownPicture(const Picture& picture, int max_width, Picture& small) {
  small.Clear();
  const int bpp = picture.BytesPerPixel();
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() < picture.RowBytes() * static_cast<size_t>(picture.height)) {
    return;
  }
  const int width = std::min(picture.width, max_width);
  const int height = std::max(1, static_cast<int>(int64_t{picture.height} * width / picture.width));
  small.width = width;
  small.height = height;
  small.bits = 24;
  small.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row =
        picture.pixels.data() + picture.RowBytes() * (int64_t{y} * picture.height / height);
    uint8_t* out = small.pixels.data() + static_cast<size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      const uint8_t* in = row + static_cast<size_t>(int64_t{x} * picture.width / width) * bpp;
      if (bpp == 3) {
        std::memcpy(out + 3 * x, in, 3);
      } else {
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
  const uint8_t grey = static_cast<uint8_t>(picture.bits == 8 ? 255 : picture.bits == 4 ? 15 : 1);
  auto put = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return;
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
  const int right = box.x + box.width - 1, bottom = box.y + box.height - 1;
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
  if (source.counted) AreaOfChanges(*source.counted, source.area);
  compare = {};
  source.counted.reset();
  if (source.picture) {
    ScaleDownPicture(*source.picture, 320, source.small);
    source.picture_width = source.picture->width;
    source.picture_height = source.picture->height;
    source.picture.reset();
  }
}

void FindChangedArea(const Picture& reference, const Picture& current, const Mask& tested,
                     int threshold, ChangedArea& area) {
  area = ChangedArea{};
  const int width = current.width, height = current.height;
  const size_t row_bytes = current.RowBytes();
  const uint8_t* mask = tested.bytes.data();
  if (tested.width != width || tested.height != height ||
      tested.bytes.size() < static_cast<size_t>(width) * height || width <= 0 || height <= 0 ||
      reference.bits != current.bits || reference.width != width || reference.height != height ||
      reference.pixels.size() < row_bytes * height || current.pixels.size() < row_bytes * height) {
    return;
  }
  constexpr int kCell = ChangedArea::kCell;
  area.columns = (width + kCell - 1) / kCell;
  area.rows = (height + kCell - 1) / kCell;
  area.cells.assign(static_cast<size_t>(area.columns) * area.rows, 0);
  // The same limits as the comparison: a threshold beyond every difference changes nothing.
  const int64_t limit24 = std::clamp<int64_t>(int64_t{3} * threshold, 0, 766);
  if (current.bits != 24 && threshold > 255) return;
  const uint8_t limit_grey = static_cast<uint8_t>(std::clamp(threshold, 0, 255));
  std::vector<uint8_t> marks(static_cast<size_t>(width));
  std::vector<uint8_t> differences(current.bits == 24 ? row_bytes : 0);
  int left = width, right = -1, top = height, bottom = -1;
  for (int r = 0; r < height; ++r) {
    const uint8_t* a = reference.pixels.data() + row_bytes * r;
    const uint8_t* b = current.pixels.data() + row_bytes * r;
    const uint8_t* m = mask + static_cast<size_t>(width) * r;
    uint32_t changed = 0;
    if (current.bits == 24) {
      RowDifferences(a, b, differences.data(), row_bytes);
      changed =
          MarkRow24(differences.data(), m, width, static_cast<uint16_t>(limit24), marks.data());
    } else {
      changed = MarkRowGrey(a, b, m, width, limit_grey, marks.data());
    }
    if (changed == 0) continue;
    const int y = height - 1 - r;  // pictures run bottom row first
    top = std::min(top, y);
    bottom = std::max(bottom, y);
    uint8_t* cell_row = area.cells.data() + static_cast<size_t>(y / kCell) * area.columns;
    for (int column = 0; column < area.columns; ++column) {
      const int start = column * kCell;
      const int count = std::min(kCell, width - start);
      if (!AnyMarked(marks.data() + start, count)) continue;
      cell_row[column] = 1;
      for (int x = start; x < start + count; ++x) {
        if (!marks[x]) continue;
        left = std::min(left, x);
        break;
      }
      for (int x = start + count - 1; x >= start; --x) {
        if (!marks[x]) continue;
        right = std::max(right, x);
        break;
      }
    }
  }
  if (right >= 0) area.box = {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace korvane
