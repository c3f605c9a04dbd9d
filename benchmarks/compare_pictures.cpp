// ComparePictures at 1920x1080 and 640x480 against a memcpy of the same bytes, and the test
// with the false-alarm guards' speck filters.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/false_alarm_guard.h"
#include "core/motion_detection.h"

namespace korvane {
namespace {

// Each byte is the top byte of a linear congruential state that advances once per byte, so a given
// seed always gives the same picture, and seeds 1 and 2 give two different ones. A bits value of
// 24 means three bytes a pixel; any other value means one.
Picture Noise(int width, int height, int bits, uint32_t seed) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bits = bits;
  // At 1920x1080 and 24 bits this is 1920 * 1080 * 3 = 6,220,800 bytes.
  p.pixels.resize(static_cast<size_t>(width) * height * (bits == 24 ? 3 : 1));
  for (auto& byte : p.pixels) {
    seed = seed * 1664525 + 1013904223;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return p;
}

Mask HalfMask(int width, int height) {
  Mask m;
  m.width = width;
  m.height = height;
  m.bytes.resize(static_cast<size_t>(width) * height);
  // The row index is i / width, so each byte is its row's parity: even rows are 0 and odd rows are
  // 1, covering half the picture. For example, with width 640, i = 700 is in row 1 and gets 1.
  for (size_t i = 0; i < m.bytes.size(); ++i) m.bytes[i] = (i / width) % 2;
  return m;
}

// Arguments: bits, width, height.
void BM_ComparePictures(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  const Picture a = Noise(width, height, bits, 1), b = Noise(width, height, bits, 2);
  const Mask mask = HalfMask(width, height);
  // The arguments are a threshold of 10 and no difference picture (nullptr, colour 0).
  // DoNotOptimize keeps the result live, so the call is not dropped.
  for (auto _ : state) benchmark::DoNotOptimize(ComparePictures(a, b, mask, 10, nullptr, 0));
  // Only one picture's size is counted, even though both are read; the memcpy benchmark counts the
  // same way, so their rates compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.pixels.size()));
}

// The same with the difference picture painted, as when the window shows it.
void BM_ComparePicturesWithDifference(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  const Picture a = Noise(width, height, bits, 1), b = Noise(width, height, bits, 2);
  const Mask mask = HalfMask(width, height);
  // This is declared outside the loop, so every iteration hands the same Picture to
  // ComparePictures.
  Picture difference;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ComparePictures(a, b, mask, 10, &difference, 0x0000FF));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.pixels.size()));
}

// Two pictures of a quiet scene with noise, where a disc moved: what the speck filters meet.
Picture Scene(int width, int height, int bits, int disc_x, uint32_t seed) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bits = bits;
  const int bpp = bits == 24 ? 3 : 1;
  p.pixels.resize(static_cast<size_t>(width) * height * bpp);
  // At 640x480 the radius is 60.
  const int radius = height / 8;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525 + 1013904223;
      // The base level is 100 to 107, taken from the state's top bits.
      int level = 100 + static_cast<int>((seed >> 24) % 8);           // sensor noise
      // About 2 pixels in 100 become a black or white speck, chosen by another slice of the same
      // state.
      if ((seed >> 16) % 100 < 2) level = (seed >> 8) & 1 ? 255 : 0;  // specks
      const int dx = x - disc_x, dy = y - height / 2;
      // The disc is painted last, so it overrides both the noise and the specks inside it.
      if (dx * dx + dy * dy <= radius * radius) level = 240;
      for (int b = 0; b < bpp; ++b) {
        p.pixels[(static_cast<size_t>(y) * width + x) * bpp + b] = static_cast<uint8_t>(level);
      }
    }
  }
  return p;
}

// Arguments: bits, width, height, despeckle, largest area only (0 and 0: the plain test).
void BM_GuardedTest(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  // At 640 wide the discs sit at x = 213 and x = 320, 107 apart. With radius 60 they overlap only
  // partly, so the change is two crescents plus the noise.
  const Picture a = Scene(width, height, bits, width / 3, 1);
  const Picture b = Scene(width, height, bits, width / 2, 2);
  const Mask mask = HalfMask(width, height);
  GuardSettings guards;
  guards.despeckle = static_cast<int>(state.range(3));
  guards.largest_blob_only = state.range(4) != 0;
  GuardedComparison comparison;
  for (auto _ : state) {
    // Rows where GuardSettings reports no guard on time the bare ComparePictures, so they serve as
    // the baseline for the guarded rows.
    if (guards.AnyOn()) {
      benchmark::DoNotOptimize(comparison.Compare(a, b, mask, 10, guards, nullptr, 0));
    } else {
      benchmark::DoNotOptimize(ComparePictures(a, b, mask, 10, nullptr, 0));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.pixels.size()));
}

// The bytes a comparison reads: both pictures.
void BM_MemcpyOfComparedBytes(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  const Picture a = Noise(width, height, bits, 1), b = Noise(width, height, bits, 2);
  // Both pictures are copied back to back into one buffer.
  std::vector<uint8_t> out(a.pixels.size() * 2);
  for (auto _ : state) {
    std::memcpy(out.data(), a.pixels.data(), a.pixels.size());
    std::memcpy(out.data() + a.pixels.size(), b.pixels.data(), b.pixels.size());
    // ClobberMemory makes the copies count as observed, so they are not optimised away.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.pixels.size()));
}

// This registers four argument sets: each bit depth at 1920x1080 and at 640x480.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int bits : {24, 8}) {
    b->Args({bits, 1920, 1080});
    b->Args({bits, 640, 480});
  }
}

BENCHMARK(BM_ComparePictures)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComparePicturesWithDifference)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
// The product gives 2 * 1 * 1 * 3 * 2 = 12 rows, all at 640x480.
BENCHMARK(BM_GuardedTest)
    ->ArgsProduct({{24, 8}, {640}, {480}, {0, 1, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyOfComparedBytes)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
