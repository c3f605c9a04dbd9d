// One heartbeat of the desktop's GUI thread with 50 cameras detecting: the engine's tick over
// all cameras plus the list steps (statistics once a second, check boxes, status counts), over
// an offscreen main window. The worker threads get a moment between heartbeats, outside the
// measured time, as the 50 ms between real heartbeats gives them. The time is the GUI thread's
// own CPU time, so a machine busy with other work does not count against the heartbeat; the
// wall time is reported beside it (wall_ms, worst_wall_ms). GuiHeartbeatAllChannels does the
// same with every notification channel on (a webhook and an ntfy topic with pictures on a
// local HTTP server, MQTT on a local mosquitto): the heartbeat only hands over.

#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/application.h"
#include "core/camera.h"
#include "notify/notifier.h"
#include "platform/worker_thread.h"
#include "tests/support/fakes.h"
#include "tests/support/http_recorder.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/test_support.h"
#include "ui/main_window.h"
#include "ui/sheet_launchers.h"

namespace korvane {
namespace {

class NoSheet : public CameraSheetLauncher {
 public:
  bool EditCamera(QWidget*, Application&, QZ_IPcamera&) override { return true; }
};

// engine_only: time the engine's tick alone, for comparison. notify: every channel on.
void Heartbeat(benchmark::State& state, bool engine_only, bool notify = false) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "bench_gui_heartbeat";
  static char* argv[] = {name, nullptr};
  static QApplication* qt = new QApplication(argc, argv);
  (void)qt;

  const int interval_s = static_cast<int>(state.range(0));
  testing::TempDir dir;
  FakeClock clock;
  testing::FakeHttpGetter http;
  testing::FakePrompter prompter;
  testing::FakeWindowFactory windows;
  testing::FakeDiskSpace disk;
  // A dark picture, turned bright and back every ten heartbeats, so tests see motion.
  http.SetDefault(true, testing::MakeJpeg(320, 240, 40, 40, 40));
  Services services;
  services.clock = &clock;
  services.http = &http;
  services.prompter = &prompter;
  services.windows = &windows;
  services.disk = &disk;
  std::unique_ptr<testing::HttpRecorder> server;
  std::unique_ptr<testing::MqttBroker> broker;
  std::unique_ptr<Notifier> notifier;
  if (notify) {
    server = std::make_unique<testing::HttpRecorder>();
    broker = std::make_unique<testing::MqttBroker>();
    notifier = std::make_unique<Notifier>(clock, nullptr, dir.path() + "/");
    ProgramSettings settings;
    settings.webhook_url = server->Url("/hook");
    settings.webhook_picture = true;
    settings.ntfy_url = server->Url("/topic");
    settings.ntfy_picture = true;
    settings.mqtt_url = broker->Url();
    notifier->Configure(settings);
    for (int i = 0; i < 500 && !notifier->MqttConnected(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    services.notifications = notifier.get();
  }
  auto* app = new Application(services, dir.path());
  for (int i = 0; i < 50; ++i) {
    auto camera = app->cameras().CreateCamera();
    camera->SetAddress("http://127.0.0.1:9/" + std::to_string(i) + ".jpg", "snap.jpg", false, 320,
                       240, static_cast<int16_t>(interval_s), false);
    camera->EditSettings(
        [&](CameraSettings& s) { s.detection_interval_s = static_cast<int16_t>(interval_s); });
    camera->ClearMask(320, 240);
    for (int p = 0; p < 320 * 240; ++p) camera->SetMaskPixel(p, 1);
    camera->SaveMask();
    camera->StartDetection();
  }
  NoSheet sheet;
  auto* window = new CKorvaneDlg(*app, sheet);
  window->run_timer = false;
  window->Initialise(1600, 1200);

  // worst_ms includes the heartbeat that takes each camera's first picture and starts its
  // first test (its buffers are new then); worst_running_ms is the worst once every camera
  // has been tested.
  double worst_ms = 0, worst_running_ms = 0, worst_wall_ms = 0, wall_ms = 0;
  bool running = false;
  auto thread_seconds = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
  };
  int beat = 0;
  for (auto _ : state) {
    if (++beat % 10 == 0) {
      http.SetDefault(true, testing::MakeJpeg(320, 240, (beat / 10) % 2 ? 200 : 40, 40, 40));
    }
    clock.AdvanceMs(Application::kHeartbeatMs);
    if (!running) {
      running = true;
      app->cameras().ForEach([&running](QZ_IPcamera& camera) {
        MutexLock guard(camera.picture_lock());
        running = running && camera.tested_count > 0;
      });
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_seconds();
    if (engine_only) {
      app->TickAll();
    } else {
      window->OnTimer();
    }
    const double seconds = thread_seconds() - cpu_start;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    worst_ms = std::max(worst_ms, seconds * 1000);
    if (running) worst_running_ms = std::max(worst_running_ms, seconds * 1000);
    worst_wall_ms = std::max(worst_wall_ms, wall * 1000);
    wall_ms += wall * 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  state.counters["worst_ms"] = worst_ms;
  state.counters["worst_running_ms"] = worst_running_ms;
  state.counters["wall_ms"] = wall_ms / static_cast<double>(state.iterations());
  state.counters["worst_wall_ms"] = worst_wall_ms;
  uint32_t tested = 0;
  app->cameras().ForEach([&tested](QZ_IPcamera& camera) { tested += camera.tested_count; });
  state.counters["tests"] = tested;
  if (notifier) {
    notifier->WaitIdle();
    state.counters["http_deliveries"] = static_cast<double>(server->Requests().size());
  }
  window->Exit();
  delete window;
  WaitForWorkerThreads(60000);
  delete app;
}
void GuiHeartbeat(benchmark::State& state) { Heartbeat(state, false); }
void EngineTickOnly(benchmark::State& state) { Heartbeat(state, true); }
void GuiHeartbeatAllChannels(benchmark::State& state) { Heartbeat(state, false, true); }
// Argument: the cameras' preview and detection interval in seconds (10 is a new camera's
// detection interval; 0: as often as possible).
BENCHMARK(GuiHeartbeat)
    ->Arg(10)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(600);
BENCHMARK(GuiHeartbeatAllChannels)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(600);
BENCHMARK(EngineTickOnly)
    ->Arg(10)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(600);

}  // namespace
}  // namespace korvane

BENCHMARK_MAIN();
