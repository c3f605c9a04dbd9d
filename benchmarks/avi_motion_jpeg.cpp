// One Motion JPEG frame written by the recorder (encode, chunk, header update) against a bare
// libjpeg encode of the same picture into memory. Goal: the recorder within 1.15x.

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/avi_file.h"
#include "core/program_state.h"

namespace korvane {
namespace {

// Both benchmarks use this quality, so the bare encode and the recorder compress at the same
// setting.
constexpr int kQuality = 75;

// A camera-like scene: smooth light with some texture, so JPEG has real work to do.
Picture Scene(int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.bits = 24;
  picture.pixels.resize(static_cast<size_t>(width) * height * 3);
  // A linear congruential sequence with a fixed seed, so every run encodes the same picture.
  uint32_t seed = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top four bits give noise from 0 to 15.
      const int noise = static_cast<int>(seed >> 28);
      uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * width + x) * 3];
      // `& 0xFF` wraps any sum above 255 rather than clamping it.
      p[0] = static_cast<uint8_t>((x * 255 / width + noise) & 0xFF);
      p[1] = static_cast<uint8_t>((y * 255 / height + ((x / 16 + y / 16) % 2) * 40) & 0xFF);
      p[2] = static_cast<uint8_t>((128 + noise * 4 + (x ^ y) % 32) & 0xFF);
    }
  }
  return picture;
}

void BM_BareLibjpegEncode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const Picture picture = Scene(width, height);
  // The plain library path: red-green-blue rows, top row first, prepared beforehand.
  std::vector<uint8_t> rgb(picture.pixels.size());
  const size_t row = picture.RowBytes();
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = picture.pixels.data() + row * (height - 1 - y);
    uint8_t* out = rgb.data() + row * y;
    for (int x = 0; x < width; ++x) {
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
    }
  }
  size_t bytes = 0;
  for (auto _ : state) {
    // Each iteration creates and destroys a fresh compressor and memory destination, so that setup
    // is counted in every timing.
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, kQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW line = rgb.data() + row * cinfo.next_scanline;
      jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Only the last iteration's size is kept and reported as the jpeg_bytes counter.
    bytes = size;
    // jpeg_mem_dest allocated the output buffer because it was passed as null, so it is freed on
    // every iteration.
    std::free(buffer);
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}

void BM_RecorderMotionJpegFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const Picture picture = Scene(width, height);
  ProgramState program{Services{}};
  // Marks the codec as already chosen and selects Motion JPEG at kQuality, matching the bare
  // encode's setting.
  program.settings.codec_chosen = true;
  program.codec_choice = CodecChoice{VideoCodec::kMotionJpeg, kQuality};
  const std::string path =
      (std::filesystem::temp_directory_path() / "korvane-bench-avi.avi").string();
  CAVIFile avi(program);
  int frames = 0;
  avi.Setup(path, 15, 10, false);
  for (auto _ : state) {
    // A fresh file now and then keeps it far from the size limit.
    if (frames == 2000) {
      state.PauseTiming();
      avi.Setup(path, 15, 10, false);
      frames = 0;
      state.ResumeTiming();
    }
    // A failed write ends the run with an error instead of timing a broken path.
    if (!avi.WriteFrame(picture)) {
      state.SkipWithError("write failed");
      break;
    }
    ++frames;
  }
  // Releases the file and deletes it from the temporary folder after the last iteration.
  avi.Release();
  std::remove(path.c_str());
}

// Both benchmarks run at 640x480 and 1920x1080 and report in milliseconds, so their figures can be
// compared side by side.
BENCHMARK(BM_BareLibjpegEncode)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecorderMotionJpegFrame)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
