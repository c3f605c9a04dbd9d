/*
 * Builds the demo camera's frames from a background painted once in the constructor, copied for
 * each frame, with a disc drawn over the copy. The constructor lays out offset rows of brick-like
 * tiles. Each tile is shaded by a hash of its tile index, and each pixel gets grain from a hash of
 * its coordinates. Rows are stored bottom first in blue, green, red order. Render only reads the
 * background: it places the disc by bouncing it across the free span on each axis according to the
 * frame number, then paints a dark rim and a bright fill.
 */
#include "app/testcam/testcam_scene.h"

#include <algorithm>

namespace korvane::testcam {

namespace {

uint32_t Hash(uint32_t x, uint32_t y) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

uint8_t Clamp(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// Position of a point bouncing between 0 and span, moving `step` per frame.
int Bounce(uint64_t frame, int step, int span) {
  if (span <= 0) return 0;
  const uint64_t period = 2 * static_cast<uint64_t>(span);
  const int p = static_cast<int>((frame * static_cast<uint64_t>(step)) % period);
  // Folds the position into a back-and-forth path. With span 10 and step 3, the period is 20;
  // frame 4 gives 12, which folds to 20 − 12 = 8.
  return p <= span ? p : static_cast<int>(period) - p;
}

}  // namespace

TestcamScene::TestcamScene(int width, int height) : width_(width), height_(height) {
  background_.resize(static_cast<size_t>(width) * height * 3);
  // Brick-like tiles of varying shade over a gradient, with fine grain: texture for the
  // detector to ignore while nothing moves.
  const int tile_w = std::max(4, width / 20);
  const int tile_h = std::max(3, height / 24);
  for (int y = 0; y < height; ++y) {
    // y counts from the top, but rows are stored bottom first, so row y lands at index height − 1
    // − y.
    uint8_t* row = &background_[static_cast<size_t>(height - 1 - y) * width * 3];
    const int ty = y / tile_h;
    // Every odd tile row is shifted by half a tile width, which staggers the joints as in
    // brickwork.
    const int shift = (ty % 2) * tile_w / 2;
    for (int x = 0; x < width; ++x) {
      const int tx = (x + shift) / tile_w;
      const bool mortar = y % tile_h == 0 || (x + shift) % tile_w == 0;
      // The tile shade ranges from −30 to 30 and the grain from −8 to 8; Clamp keeps the sums
      // within 0–255.
      const int shade = static_cast<int>(Hash(tx, ty) % 61) - 30;
      const int grain = static_cast<int>(Hash(x, y) % 17) - 8;
      int red = 70 + 110 * y / height + shade + grain;
      int green = 80 + 60 * x / width + shade / 2 + grain;
      int blue = 150 - 90 * y / height + grain;
      if (mortar) red = green = blue = 200 + grain;
      row[x * 3] = Clamp(blue);
      row[x * 3 + 1] = Clamp(green);
      row[x * 3 + 2] = Clamp(red);
    }
  }
}

Picture TestcamScene::Render(uint64_t frame) const {
  Picture picture;
  picture.width = width_;
  picture.height = height_;
  picture.bits = 24;
  picture.pixels = background_;
  // For 640x480 the radius is 60, leaving spans of 520 and 360, with steps of 53 and 30 per frame.
  // At frame 10, x goes 530 → 1040 − 530 = 510, so cx = 570.
  const int radius = std::max(3, std::min(width_, height_) / 8);
  const int span_x = std::max(0, width_ - 2 * radius);
  const int span_y = std::max(0, height_ - 2 * radius);
  const int cx = radius + Bounce(frame, std::max(1, width_ / 12), span_x);
  const int cy = radius + Bounce(frame, std::max(1, height_ / 16), span_y);  // from the top
  const int outer = radius * radius;
  // Points between the inner and outer squared radius form a rim about two pixels wide. For the
  // smallest radius, 3, the inner value is 1.
  const int inner = (radius - 2) * (radius - 2);
  // Both loops are clipped to the picture, so the disc's bounding square never indexes outside the
  // buffer.
  for (int y = std::max(0, cy - radius); y <= std::min(height_ - 1, cy + radius); ++y) {
    uint8_t* row = &picture.pixels[static_cast<size_t>(height_ - 1 - y) * width_ * 3];
    for (int x = std::max(0, cx - radius); x <= std::min(width_ - 1, cx + radius); ++x) {
      const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d > outer) continue;
      const bool rim = d > inner;
      row[x * 3] = rim ? 20 : 0;
      row[x * 3 + 1] = rim ? 20 : 200;
      row[x * 3 + 2] = rim ? 20 : 255;
    }
  }
  return picture;
}

}  // namespace korvane::testcam
