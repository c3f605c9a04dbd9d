// One new camera picture in a video window: the hand-over (the window's own copy of the
// bottom-up rows) and the paint into the window's backing store, against a plain memcpy of the
// picture. Four windows at ten pictures a second give the GUI thread's share of one core.
// Runs on the offscreen platform, so it needs no display.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPaintEvent>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "core/camera.h"
#include "core/program_state.h"
#include "media/picture.h"
#include "platform/clock.h"
#include "ui/video_window.h"

namespace korvane {
namespace {

void EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

Picture ScenePicture(int width, int height) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      p[2] = static_cast<uint8_t>((x + y) & 0xFF);
    }
  }
  return picture;
}

// A camera with its window, showing pictures of 1920 x 1080 at `shown_width` (its own display
// size when smaller).
struct Shown {
  explicit Shown(int shown_width)
      : program(MakeServices()), camera(std::make_shared<QZ_IPcamera>(program)) {
    camera->picture_width = 1920;
    camera->picture_height = 1080;
    if (shown_width != 1920) {
      camera->EditSettings([&](CameraSettings& s) {
        s.own_window_size = true;
        s.window_width = shown_width;
        s.window_height = shown_width * 1080 / 1920;
      });
    }
    host = std::make_unique<QtVideoWindowHost>(camera.get(), nullptr);
    host->SetTitle("Camera");
    host->Show();
    // Painting needs an exposed window: let the platform expose it first.
    QCoreApplication::processEvents();
  }
  Services MakeServices() {
    Services services;
    services.clock = &clock;
    return services;
  }

  FakeClock clock;
  ProgramState program;
  std::shared_ptr<QZ_IPcamera> camera;
  std::unique_ptr<QtVideoWindowHost> host;
};

void BM_MemcpyPicture(benchmark::State& state) {
  const Picture picture = ScenePicture(1920, 1080);
  std::vector<uint8_t> copy(picture.pixels.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), picture.pixels.data(), picture.pixels.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(picture.pixels.size()));
}
BENCHMARK(BM_MemcpyPicture)->Unit(benchmark::kMillisecond);

void BM_HandOver(benchmark::State& state) {
  EnsureApplication();
  Shown shown(1920);
  const Picture picture = ScenePicture(1920, 1080);
  for (auto _ : state) {
    shown.host->NewPicture(picture);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(picture.pixels.size()));
}
BENCHMARK(BM_HandOver)->Unit(benchmark::kMillisecond);

// Hand-over and an immediate paint (what the next event loop turn does), at the picture's own
// size and scaled down to a quarter of the area.
void BM_NewPictureAndPaint(benchmark::State& state) {
  EnsureApplication();
  Shown shown(static_cast<int>(state.range(0)));
  const Picture picture = ScenePicture(1920, 1080);
  shown.host->NewPicture(picture);
  for (auto _ : state) {
    shown.host->NewPicture(picture);
    shown.host->Window()->repaint();
  }
}
BENCHMARK(BM_NewPictureAndPaint)->Arg(1920)->Arg(960)->Unit(benchmark::kMillisecond);

// Four windows, each with a new picture: one tenth of a second's work at ten pictures a second.
// core_percent is the GUI thread's busy share of one core.
void BM_FourWindowsTenPerSecond(benchmark::State& state) {
  EnsureApplication();
  std::vector<std::unique_ptr<Shown>> windows;
  for (int i = 0; i < 4; ++i) windows.push_back(std::make_unique<Shown>(1920));
  const Picture picture = ScenePicture(1920, 1080);
  // The GUI thread's own processor time: on a shared, loaded machine the wall clock also
  // counts the time other programs had the processor.
  const double start = ThreadCpuSeconds();
  for (auto _ : state) {
    for (auto& shown : windows) {
      shown->host->NewPicture(picture);
      shown->host->Window()->repaint();
    }
  }
  const double seconds = ThreadCpuSeconds() - start;
  state.counters["core_percent"] = seconds / static_cast<double>(state.iterations()) / 0.1 * 100;
}
BENCHMARK(BM_FourWindowsTenPerSecond)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
