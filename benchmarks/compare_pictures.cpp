// ComparePictures at 1920x1080 against a memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/motion_detection.h"

namespace korvane {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;

Picture Noise(int bits, uint32_t seed) {
  Picture p;
  p.width = kWidth;
  p.height = kHeight;
  p.bits = bits;
  p.pixels.resize(static_cast<size_t>(kWidth) * kHeight * (bits == 24 ? 3 : 1));
  for (auto& byte : p.pixels) {
    seed = seed * 1664525 + 1013904223;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  return p;
}

Mask HalfMask() {
  Mask m;
  m.width = kWidth;
  m.height = kHeight;
  m.bytes.resize(static_cast<size_t>(kWidth) * kHeight);
  for (size_t i = 0; i < m.bytes.size(); ++i) m.bytes[i] = (i / kWidth) % 2;
  return m;
}

void BM_ComparePictures(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const Picture a = Noise(bits, 1), b = Noise(bits, 2);
  const Mask mask = HalfMask();
  for (auto _ : state) benchmark::DoNotOptimize(ComparePictures(a, b, mask, 10, nullptr, 0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.pixels.size()));
}

// The same with the difference picture painted, as when the window shows it.
void BM_ComparePicturesWithDifference(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const Picture a = Noise(bits, 1), b = Noise(bits, 2);
  const Mask mask = HalfMask();
  Picture difference;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ComparePictures(a, b, mask, 10, &difference, 0x0000FF));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.pixels.size()));
}

// The bytes a comparison reads: both pictures.
void BM_MemcpyOfComparedBytes(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const Picture a = Noise(bits, 1), b = Noise(bits, 2);
  std::vector<uint8_t> out(a.pixels.size() * 2);
  for (auto _ : state) {
    std::memcpy(out.data(), a.pixels.data(), a.pixels.size());
    std::memcpy(out.data() + a.pixels.size(), b.pixels.data(), b.pixels.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.pixels.size()));
}

BENCHMARK(BM_ComparePictures)->Arg(24)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComparePicturesWithDifference)->Arg(24)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyOfComparedBytes)->Arg(24)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
