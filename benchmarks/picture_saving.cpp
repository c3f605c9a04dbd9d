// Saving a 1920 x 1080 camera picture as a colour JPEG of quality 75: SavePicture (copy under
// the camera lock, format dispatch, libjpeg through the JPEG writer) against a bare libjpeg
// encode of the same rows into the same file. The goal is SavePicture within 1.2 x the bare
// encode.

#include "actions/picture_saving.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/camera.h"
#include "core/program_state.h"
#include "media/picture.h"
#include "platform/clock.h"

namespace {

using korvane::Picture;

// A picture with smooth areas and fine detail, like a camera view.
Picture CameraLikePicture(int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<size_t>(width) * height * 3);
  uint32_t noise = 2463534242u;
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      uint8_t* p = &picture.pixels[(static_cast<size_t>(row) * width + x) * 3];
      const int grain = static_cast<int>(noise & 15);
      p[0] = static_cast<uint8_t>((x / 4 + grain) & 255);
      p[1] = static_cast<uint8_t>((row / 3 + grain) & 255);
      p[2] = static_cast<uint8_t>(((x + row) / 8 + grain) & 255);
    }
  }
  return picture;
}

struct Setup {
  Setup() : program(MakeServices(&clock)) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvane-save-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder = pattern;
    path = folder + "/picture.jpg";
    camera = std::make_shared<korvane::QZ_IPcamera>(program);
    camera->EditSettings([](korvane::CameraSettings& s) {
      s.capture_format = korvane::CaptureFormat::kJpegColour;
      s.capture_quality = 75;
    });
    camera->picture_current = CameraLikePicture(1920, 1080);
  }
  ~Setup() {
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }
  static korvane::Services MakeServices(korvane::Clock* clock) {
    korvane::Services services;
    services.clock = clock;
    return services;
  }
  korvane::FakeClock clock;
  korvane::ProgramState program;
  std::shared_ptr<korvane::QZ_IPcamera> camera;
  std::string folder, path;
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void BM_SavePictureJpeg75(benchmark::State& state) {
  Setup& s = TheSetup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(korvane::SavePicture(*s.camera, s.path));
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(s.path));
}
BENCHMARK(BM_SavePictureJpeg75)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows handed straight to libjpeg: top row first, blue-green-red pixels.
void BM_BareLibjpegJpeg75(benchmark::State& state) {
  Setup& s = TheSetup();
  const Picture& picture = s.camera->picture_current.Edit();
  for (auto _ : state) {
    std::FILE* file = std::fopen(s.path.c_str(), "wb");
    if (file == nullptr) {
      state.SkipWithError("cannot create the file");
      break;
    }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const size_t row_bytes = picture.RowBytes();
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW line = const_cast<JSAMPROW>(picture.pixels.data() +
                                           row_bytes * (picture.height - 1 - cinfo.next_scanline));
      jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(s.path));
}
BENCHMARK(BM_BareLibjpegJpeg75)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
