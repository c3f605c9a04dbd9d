#include "core/false_alarm_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "core/camera.h"
#include "core/event_log.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::TestProgram;

constexpr int kWidth = 128, kHeight = 96, kDiscRadius = 10;

uint32_t Hash(uint32_t seed, int x, int y) {
  uint32_t h = seed * 0x9E3779B1u ^ static_cast<uint32_t>(x) * 0x85EBCA6Bu ^
               static_cast<uint32_t>(y) * 0xC2B2AE35u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// A grey scene in 24 bits: the background at 100 (+ brightness), a disc that stands out from
// it in every format, and specks (0 or 255) over noise_percent of the pixels.
struct Scene {
  int brightness = 0;
  int disc_x = -1, disc_y = kHeight / 2;  // -1: no disc
  int noise_percent = 0;
  uint32_t noise_seed = 1;
};

Picture Frame(const Scene& s) {
  Picture p;
  p.width = kWidth;
  p.height = kHeight;
  p.bits = 24;
  p.pixels.resize(static_cast<size_t>(kWidth) * kHeight * 3);
  const int background = 100 + s.brightness;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int level = background;
      const int dx = x - s.disc_x, dy = y - s.disc_y;
      if (s.disc_x >= 0 && dx * dx + dy * dy <= kDiscRadius * kDiscRadius) {
        level = background < 128 ? 250 : 10;  // on either side of the 1-bit split
      }
      const uint32_t h = Hash(s.noise_seed, x, y);
      if (static_cast<int>(h % 100) < s.noise_percent) level = (h >> 8) & 1 ? 255 : 0;
      uint8_t* px = p.pixels.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
      px[0] = px[1] = px[2] = static_cast<uint8_t>(level);
    }
  }
  return p;
}

Mask FullMask(int width, int height, uint8_t value = 1) {
  Mask m;
  m.width = width;
  m.height = height;
  m.bytes.assign(static_cast<size_t>(width) * height, value);
  return m;
}

// Runs the frames through a camera's real test, in one test format; per frame: 'd' detected,
// 'L' held back as a light change, 'M' held back above the maximum, '-' nothing.
std::string RunCamera(PictureFormat format, const GuardSettings& guards,
                      const std::vector<Scene>& frames, TestFigures* last = nullptr) {
  TestProgram p;
  auto camera = p.AddCamera();
  camera->EditSettings([&](CameraSettings& s) { s.test_format = format; });
  camera->mask = FullMask(kWidth, kHeight);
  camera->EditSettings([&](CameraSettings& s) {
    s.difference_threshold = 1;
    s.lightswitch_percent = guards.lightswitch_percent;
    s.lightswitch_skip = guards.lightswitch_skip;
    s.max_difference_percent = guards.max_difference_percent;
    s.despeckle = guards.despeckle;
    s.largest_blob_only = guards.largest_blob_only;
  });
  std::string outcome;
  for (const Scene& scene : frames) {
    {
      MutexLock guard(camera->picture_lock());
      camera->picture_current = Frame(scene);
      ConvertToFormatFrom(camera->picture_current, camera->picture_test.Edit(), format);
      if (camera->tested_count == 0) camera->picture_reference = *camera->picture_test;
    }
    camera->TestPicture();
    MutexLock guard(camera->picture_lock());
    const QZ_camera0::TestResult result = camera->TakeTestResult();
    if (result.detected) {
      outcome += 'd';
    } else if (result.suppressed == Suppression::kLightChange) {
      outcome += 'L';
    } else if (result.suppressed == Suppression::kAboveMaximum) {
      outcome += 'M';
    } else {
      outcome += '-';
    }
    if (last) *last = camera->last_figures;
  }
  return outcome;
}

const PictureFormat kFormats[] = {PictureFormat::kColour24, PictureFormat::kGrey8,
                                  PictureFormat::kGrey4, PictureFormat::kGrey1};

TEST(FalseAlarmGuards, LightChangesSpecksAndCeilingInEveryFormat) {
  const Scene base{}, bright{40};
  auto disc = [](int x, int brightness = 0) { return Scene{brightness, x}; };
  auto noise = [](uint32_t seed, int x = -1) { return Scene{0, x, kHeight / 2, 4, seed}; };
  GuardSettings light;
  light.lightswitch_percent = 50;
  light.lightswitch_skip = 3;
  GuardSettings despeckle, largest, ceiling;
  despeckle.despeckle = 1;
  largest.largest_blob_only = true;
  ceiling.max_difference_percent = 20;
  const struct {
    const char* name;
    GuardSettings guards;
    std::vector<Scene> frames;
    const char* expected;
  } cases[] = {
      {"40 levels brighter, no guard", {}, {base, bright}, "-d"},
      {"40 levels brighter, light guard",
       light,
       {base, bright, bright, bright, bright, bright},
       "-LLLL-"},
      {"a moving disc with the light guard", light, {base, disc(30), disc(60)}, "-dd"},
      {"light on with a disc that moves on: detected after the skip",
       light,
       {base, disc(20, 40), disc(40, 40), disc(60, 40), disc(80, 40), disc(100, 40)},
       "-LLLLd"},
      // A flickering light keeps finding light changes; the disc is motion more than
      // skip + 2 tests after the first.
      {"flicker with a disc that stays",
       light,
       {base, disc(30, 40), disc(30), disc(30, 40), disc(30), disc(30, 40), disc(30), disc(30, 40)},
       "-LLLLLLd"},
      {"specks alone detect without a filter", {}, {base, noise(1), noise(2, 64)}, "-dd"},
      {"despeckle 1: only the disc", despeckle, {base, noise(1), noise(2, 64)}, "--d"},
      {"largest area only: only the disc", largest, {base, noise(1), noise(2, 64)}, "--d"},
      {"above the maximum", ceiling, {base, bright, disc(30)}, "-Md"},
  };
  for (const auto& c : cases) {
    for (PictureFormat format : kFormats) {
      EXPECT_EQ(RunCamera(format, c.guards, c.frames), c.expected)
          << c.name << ", format " << static_cast<int>(format);
    }
  }
}

TEST(FalseAlarmGuards, FiguresCountTheDiscNotTheSpecks) {
  const std::vector<Scene> frames = {Scene{}, Scene{0, 64, kHeight / 2, 4, 2}};
  const float disc_percent = 100.0f * 317 / (kWidth * kHeight);  // pixels of a radius-10 disc
  for (bool largest : {false, true}) {
    for (PictureFormat format : kFormats) {
      SCOPED_TRACE(std::string(largest ? "largest area" : "despeckle 1") + ", format " +
                   std::to_string(static_cast<int>(format)));
      GuardSettings guards;
      guards.despeckle = largest ? 0 : 1;
      guards.largest_blob_only = largest;
      TestFigures figures;
      RunCamera(format, guards, frames, &figures);
      // Specks the disc touches may stay with it; nothing more.
      EXPECT_NEAR(figures.counted, disc_percent, 0.4f);
      EXPECT_GT(figures.difference, figures.counted + 1.0f);
      // Cells are counted before the largest area is chosen: specks everywhere fill them all.
      if (!largest) {
        EXPECT_LT(figures.changed_cells, 100.0f);
      }
    }
  }
}

// What the window shows is what was counted: the disc, not the specks.
TEST(FalseAlarmGuards, DifferencePictureShowsTheCountedPixels) {
  const Picture reference = Frame(Scene{});
  const Picture current = Frame(Scene{0, 64, kHeight / 2, 4, 2});
  GuardedComparison comparison;
  GuardSettings guards;
  guards.despeckle = 1;
  Picture difference;
  const TestFigures figures = comparison.Compare(reference, current, FullMask(kWidth, kHeight), 10,
                                                 guards, &difference, 0x0000FF);
  size_t highlighted = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* px = difference.pixels.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
      const uint8_t* was = current.pixels.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
      if (px[0] == 0 && px[1] == 0 && px[2] == 255) {
        ++highlighted;
        const int dx = x - 64, dy = y - kHeight / 2;
        EXPECT_LE(dx * dx + dy * dy, (kDiscRadius + 2) * (kDiscRadius + 2)) << x << "," << y;
      } else {
        EXPECT_TRUE(std::equal(px, px + 3, was)) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(static_cast<float>(highlighted) * 100.0f / (kWidth * kHeight), figures.counted);
}

// The sheet opens only while a camera does not detect: the figures then come from its preview,
// each new picture against the one before, with the settings the page shows.
TEST(FalseAlarmGuards, APreviewingCameraGivesTheFiguresAPageAsksFor) {
  TestProgram p;
  auto camera = p.AddCamera();
  camera->camera_open = true;
  camera->EditSettings([&](CameraSettings& s) { s.test_format = PictureFormat::kGrey8; });
  camera->mask = FullMask(16, 8);
  auto show = [&](uint8_t level) {
    {
      MutexLock guard(camera->picture_lock());
      const std::vector<uint8_t> jpeg = testing::MakeJpeg(16, 8, level, level, level);
      camera->TakeOverDownload(jpeg.data(), jpeg.size());
    }
    camera->Tick();
    MutexLock guard(camera->picture_lock());
    return camera->last_figures;
  };
  show(0);
  EXPECT_EQ(show(200).changed_cells, -1.0f);  // nobody asked
  GuardSettings trial;
  trial.despeckle = 1;
  camera->AskForFigures(trial);
  show(0);
  const TestFigures figures = show(200);
  EXPECT_EQ(figures.difference, 100.0f);
  EXPECT_EQ(figures.counted, 100.0f);
  EXPECT_EQ(figures.changed_cells, 100.0f);
  EXPECT_EQ(camera->tested_count, 0u);  // no test ran: the figures are the preview's
}

Picture RandomPicture(std::mt19937& random, int width, int height, int bits) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bits = bits;
  p.pixels.resize(static_cast<size_t>(width) * height * (bits == 24 ? 3 : 1));
  const int levels = bits == 24 ? 256 : 1 << bits;
  for (auto& byte : p.pixels) byte = static_cast<uint8_t>(random() % levels);
  return p;
}

// Mostly like the reference: stripes of change in the lower left part, specks elsewhere.
Picture NearPicture(std::mt19937& random, const Picture& reference) {
  Picture p = reference;
  const int levels = p.bits == 24 ? 256 : 1 << p.bits;
  const int bpp = p.BytesPerPixel();
  for (size_t i = 0; i < p.pixels.size() / bpp; ++i) {
    const int x = static_cast<int>(i % p.width), y = static_cast<int>(i / p.width);
    const bool stripes = x < (p.width + 1) / 2 && y < (p.height + 2) / 3;
    const bool changed = (stripes && (x / 5 + y / 3) % 3 == 0) || random() % 50 == 0;
    if (!changed) continue;
    for (int b = 0; b < bpp; ++b) p.pixels[i * bpp + b] = static_cast<uint8_t>(random() % levels);
  }
  return p;
}

Mask RandomMask(std::mt19937& random, int width, int height, int kind) {
  Mask m = FullMask(width, height, kind == 0 ? 1 : 0);
  if (kind == 2) {
    // Only 1 is tested; other values are not.
    const uint8_t values[] = {0, 1, 1, 1, 1, 2, 255};
    for (auto& byte : m.bytes) byte = values[random() % 7];
  }
  return m;
}

// With every guard off a mapped test is the plain comparison, to the bit: figure, difference
// picture, and the changed area the event log finds from the pictures.
TEST(FalseAlarmGuards, WithEveryGuardOffTheMappedTestIsThePlainOne) {
  std::mt19937 random(7);
  const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {63, 5}, {64, 4}, {65, 7}, {1500, 3}, {37, 41}};
  for (int bits : {24, 8, 4, 1}) {
    for (const auto& size : sizes) {
      for (int mask_kind : {0, 1, 2}) {
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(size[0]) + "x" +
                     std::to_string(size[1]) + ", mask " + std::to_string(mask_kind));
        const Picture reference = RandomPicture(random, size[0], size[1], bits);
        const Picture current = NearPicture(random, reference);
        const Mask mask = RandomMask(random, size[0], size[1], mask_kind);
        const int threshold = bits == 1 ? 1 : bits == 4 ? 2 : 10;
        Picture plain_difference, mapped_difference;
        const float plain =
            ComparePictures(reference, current, mask, threshold, &plain_difference, 0x00FF00);
        GuardedComparison comparison;
        const TestFigures figures = comparison.Compare(reference, current, mask, threshold, {},
                                                       &mapped_difference, 0x00FF00);
        EXPECT_EQ(figures.counted, plain);
        EXPECT_EQ(figures.difference, plain);
        EXPECT_EQ(mapped_difference.pixels, plain_difference.pixels);
        ChangedArea from_pictures, from_map;
        FindChangedArea(reference, current, mask, threshold, from_pictures);
        AreaOfChanges(comparison.map(), from_map);
        EXPECT_EQ(from_map.cells, from_pictures.cells);
        EXPECT_EQ(from_map.columns, from_pictures.columns);
        EXPECT_EQ(from_map.box.x, from_pictures.box.x);
        EXPECT_EQ(from_map.box.y, from_pictures.box.y);
        EXPECT_EQ(from_map.box.width, from_pictures.box.width);
        EXPECT_EQ(from_map.box.height, from_pictures.box.height);
      }
    }
  }
}

// The filters by the book, one pixel at a time, to judge the word-wide ones.
using Bits = std::vector<uint8_t>;

Bits BitsOf(const ChangeMap& map) {
  Bits bits(static_cast<size_t>(map.width) * map.height);
  for (int y = 0; y < map.height; ++y) {
    for (int x = 0; x < map.width; ++x) {
      bits[static_cast<size_t>(y) * map.width + x] = (map.ChangedRow(y)[x / 64] >> (x % 64)) & 1;
    }
  }
  return bits;
}

Bits Step(const Bits& in, int width, int height, bool shrink) {
  Bits out(in.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bool value = shrink;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const bool v = in[static_cast<size_t>(ny) * width + nx];
          value = shrink ? value && v : value || v;
        }
      }
      out[static_cast<size_t>(y) * width + x] = value;
    }
  }
  return out;
}

Bits Largest(const Bits& in, int width, int height) {
  std::vector<int> label(in.size(), -1);
  int best = -1;
  size_t best_size = 0;
  for (size_t start = 0; start < in.size(); ++start) {
    if (!in[start] || label[start] >= 0) continue;
    std::deque<size_t> queue{start};
    label[start] = static_cast<int>(start);
    size_t size = 0;
    while (!queue.empty()) {
      const size_t i = queue.front();
      queue.pop_front();
      ++size;
      const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const size_t n = static_cast<size_t>(ny) * width + nx;
          if (in[n] && label[n] < 0) {
            label[n] = static_cast<int>(start);
            queue.push_back(n);
          }
        }
      }
    }
    if (size > best_size) {
      best_size = size;
      best = static_cast<int>(start);
    }
  }
  Bits out(in.size());
  for (size_t i = 0; i < in.size(); ++i) out[i] = best >= 0 && label[i] == best;
  return out;
}

// Odd sizes, masks and radii against the filters by the book; run under the asan preset too,
// where a read past a row or map shows.
TEST(ChangeFilter, OddSizesMatchThePixelByPixelFilters) {
  std::mt19937 random(11);
  const int sizes[][2] = {{1, 1},  {1, 2},  {2, 1},   {1, 130}, {130, 1},
                          {63, 9}, {64, 8}, {65, 10}, {129, 5}, {200, 33}};
  ChangeFilter filter;
  for (const auto& size : sizes) {
    const int width = size[0], height = size[1];
    for (int mask_kind : {0, 1, 2}) {
      for (int radius : {0, 1, 2, 3, 9}) {
        for (bool largest : {false, true}) {
          SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ", mask " +
                       std::to_string(mask_kind) + ", radius " + std::to_string(radius) +
                       (largest ? ", largest" : ""));
          const Picture reference = RandomPicture(random, width, height, 8);
          const Picture current = NearPicture(random, reference);
          const Mask mask = RandomMask(random, width, height, mask_kind);
          ChangeMap map;
          ASSERT_TRUE(MapChangedPixels(reference, current, mask, 10, map));
          Bits expected = BitsOf(map);
          for (bool shrink : {true, false}) {
            for (int i = 0; i < std::min(radius, ChangeFilter::kMaxRadius); ++i) {
              expected = Step(expected, width, height, shrink);
            }
          }
          if (largest) expected = Largest(expected, width, height);
          filter.Open(map, radius);
          const uint32_t kept = largest ? filter.KeepLargestArea(map) : CountChanged(map);
          EXPECT_EQ(BitsOf(map), expected);
          EXPECT_EQ(kept, static_cast<uint32_t>(std::count(expected.begin(), expected.end(), 1)));
          EXPECT_EQ(CountChanged(map), kept);
          // Nothing past the width.
          for (int y = 0; y < height && width % 64 != 0; ++y) {
            EXPECT_EQ(map.ChangedRow(y)[map.words_per_row - 1] >> (width % 64), 0u);
          }
        }
      }
    }
  }
}

TEST(ChangeFilter, PicturesOrMasksThatDoNotFitGiveNoFigure) {
  const Picture a = Frame(Scene{}), b = Frame(Scene{40});
  GuardSettings guards;
  guards.despeckle = 2;
  guards.largest_blob_only = true;
  guards.lightswitch_percent = 10;
  Picture grey;
  ConvertToFormatFrom(b, grey, PictureFormat::kGrey8);
  const struct {
    const char* name;
    const Picture& current;
    Mask mask;
  } cases[] = {
      {"mask smaller than the picture", b, FullMask(kWidth - 1, kHeight)},
      {"mask without bytes", b, Mask{kWidth, kHeight, {}}},
      {"another format", grey, FullMask(kWidth, kHeight)},
  };
  for (const auto& c : cases) {
    GuardedComparison comparison;
    Picture difference;
    const TestFigures figures =
        comparison.Compare(a, c.current, c.mask, 10, guards, &difference, 0xFF);
    EXPECT_EQ(figures.counted, -1.0f) << c.name;
    EXPECT_EQ(figures.changed_cells, -1.0f) << c.name;
    LightChangeGuard light;
    EXPECT_EQ(light.Judge(figures, guards, 1).reason, Suppression::kNone) << c.name;
  }
  // Nothing tested: 0 everywhere, and a light change cannot be seen.
  GuardedComparison comparison;
  const TestFigures none =
      comparison.Compare(a, b, FullMask(kWidth, kHeight, 0), 10, guards, nullptr, 0);
  EXPECT_EQ(none.difference, 0.0f);
  EXPECT_EQ(none.changed_cells, 0.0f);
}

}  // namespace
}  // namespace korvane
