// The per-picture path of a camera (decode + display and test conversions) against a bare
// libjpeg-turbo decode of the same bytes to RGB, and the frozen check's hash of those bytes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "benchmarks/bare_decode.h"
#include "core/camera.h"
#include "core/program_state.h"
#include "media/jpeg_decoder.h"
#include "media/jpeg_writer.h"

namespace korvane {
namespace {

// A camera-like scene: smooth gradients with some texture, quality 75.
std::vector<uint8_t> ScenePicture(int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<size_t>(width) * height * 3);
  uint32_t seed = 7;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525 + 1013904223;
      uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * width + x) * 3];
      const int texture = static_cast<int>((seed >> 27) & 15);
      p[0] = static_cast<uint8_t>((x * 255 / width + texture) & 0xFF);
      p[1] = static_cast<uint8_t>((y * 255 / height + texture) & 0xFF);
      p[2] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.02 + y * 0.01));
    }
  }
  std::vector<uint8_t> jpeg;
  EncodeJpeg(picture, 75, false, jpeg);
  return jpeg;
}

void BM_BareLibjpegDecode(benchmark::State& state) {
  const auto jpeg =
      ScenePicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<uint8_t> out;
  for (auto _ : state) {
    BareDecode(jpeg, out);
    benchmark::DoNotOptimize(out.data());
  }
}

// The decoder alone, straight into bottom-up blue-green-red rows.
void BM_DecodeJpegOnly(benchmark::State& state) {
  const auto jpeg =
      ScenePicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Picture picture;
  for (auto _ : state) {
    DecodeJpeg(jpeg.data(), jpeg.size(), picture);
    benchmark::DoNotOptimize(picture.pixels.data());
  }
}

void BM_CameraPicturePath(benchmark::State& state) {
  const auto jpeg =
      ScenePicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  SystemClock clock;
  Services services;
  services.clock = &clock;
  ProgramState program(services);
  auto camera = std::make_shared<QZ_IPcamera>(program);
  camera->EditSettings([](CameraSettings& s) {
    s.display_format = PictureFormat::kColour24;
    s.test_format = PictureFormat::kGrey8;
  });
  for (auto _ : state) {
    camera->TakeOverDownload(jpeg.data(), jpeg.size());  // the fetch thread's part, then the tick's
    benchmark::DoNotOptimize(camera->TestedPicture().pixels.data());
  }
}

// The frozen check's extra work per picture (only when frozen_after_pictures is set): a hash of
// the downloaded bytes, next to the decode every picture pays anyway.
void BM_FrozenCheckHash(benchmark::State& state) {
  const auto jpeg =
      ScenePicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(HashOfBytes(jpeg.data(), jpeg.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * jpeg.size()));
  state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
}

#define SIZES Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_BareLibjpegDecode)->SIZES;
BENCHMARK(BM_DecodeJpegOnly)->SIZES;
BENCHMARK(BM_CameraPicturePath)->SIZES;
BENCHMARK(BM_FrozenCheckHash)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
