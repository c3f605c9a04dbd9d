// korvane: the desktop program, or with --headless the same cameras, detection and actions
// without windows.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/korvane/config_command.h"
#include "app/korvane/demo_camera.h"
#include "app/korvane/event_log_setup.h"
#include "app/korvane/events_command.h"
#include "app/korvane/headless_stand_ins.h"
#include "app/korvane/notify_command.h"
#include "app/korvane/notify_setup.h"
#include "app/korvane/runtime_folder.h"
#include "app/korvane/system_services.h"
#include "core/application.h"
#include "platform/worker_thread.h"

#ifdef KORVANE_WITH_QTGUI
#include <QGuiApplication>

#include "ui/overlay_painter.h"
#endif
#ifdef KORVANE_WITH_UI
#include "app/korvane/desktop_main.h"
#endif

namespace {

// Printed on stdout for --help or -h. After an unknown option it goes to stderr behind the error
// line, with exit status 2.
constexpr char kUsage[] =
    "Usage: korvane [--headless] [--demo]\n"
    "       korvane config VERB ...   (korvane config --help)\n"
    "       korvane events [...]      what happened (korvane events --help)\n"
    "       korvane notify test CHANNEL  a test message (webhook, ntfy, mqtt)\n"
    "Watches network cameras, detects motion and runs each camera's actions.\n"
    "The working folder is the program folder: korvan.cfg, cameras.dat, masks, lists.\n"
    "\n"
    "  (no option) the desktop program: the main window with the camera list, a tray icon;\n"
    "              without a display (DISPLAY and WAYLAND_DISPLAY unset, or the display\n"
    "              cannot be opened) it says so and runs headless\n"
    "  --headless  no windows: run the cameras, log one line per detection on standard\n"
    "              output; SIGINT, SIGTERM or SIGHUP saves the settings and ends the program\n"
    "  --demo      add the built-in demo camera (a local HTTP server with a moving object)\n"
    "  --help      this text\n"
    "  --version   the program's version\n";

// A lock-free atomic is safe in a signal handler, and a race checker sees it as one (it does not
// see a volatile sig_atomic_t so).
std::atomic<bool> stop_requested{false};
// Compilation fails on any target where this flag would need a lock.
static_assert(std::atomic<bool>::is_always_lock_free);

// Relaxed order is enough because the main loop polls only this one flag and reads nothing else
// the handler writes.
void RequestStop(int) { stop_requested.store(true, std::memory_order_relaxed); }

// The end of a headless run: saves and stops, and says truthfully whether both files were
// written. Returns the exit status.
int FinishHeadless(korvane::Application& app) {
  // Quit returns one entry for each file it could not save; an empty list means both were written.
  const std::vector<korvane::Application::SaveFailure> failures = app.Quit();
  for (const korvane::Application::SaveFailure& failure : failures) {
    std::fprintf(stderr, "korvane: %s not saved: %s\n", failure.file.c_str(),
                 failure.reason.c_str());
  }
  std::printf(failures.empty() ? "korvane: settings saved, stopped\n"
                               : "korvane: settings NOT saved, stopped\n");
  std::fflush(stdout);
  return failures.empty() ? 0 : 1;
}

// Gives "YYYY-MM-DD hh:mm:ss", which is 19 characters. The 32-byte buffer leaves room for wider
// fields, and snprintf truncates anything longer.
std::string TimeText(const korvane::CalendarTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // Subcommands are recognised only as the first argument and receive the rest of argv. "korvane
  // --headless config" therefore fails below with "unknown option config" and status 2.
  if (argc > 1 && std::strcmp(argv[1], "config") == 0) {
    return korvane::RunConfigCommand({argv + 2, argv + argc});
  }
  if (argc > 1 && std::strcmp(argv[1], "events") == 0) {
    return korvane::RunEventsCommand({argv + 2, argv + argc});
  }
  if (argc > 1 && std::strcmp(argv[1], "notify") == 0) {
    return korvane::RunNotifyCommand({argv + 2, argv + argc});
  }
  bool headless = false, demo = false;
  // Options may come in any order. --help and --version return before the folder, the lock or any
  // camera is touched.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--demo") {
      demo = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("korvane %s\n", KORVANE_VERSION);
      return 0;
    } else {
      std::fprintf(stderr, "korvane: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
#ifdef KORVANE_WITH_QTGUI
  korvane::ProvideRuntimeFolder();
#endif
#ifdef KORVANE_WITH_UI
  if (!headless) {
    const int status = korvane::RunDesktop(argc, argv, demo);
    // A negative status falls through to headless mode; zero or above is returned as the desktop's
    // exit status.
    if (status >= 0) return status;
    headless = true;
  }
#else
  if (!headless) {
    std::fprintf(stderr, "korvane: this build has no desktop window; running headless\n");
    headless = true;
  }
#endif

  // Ignoring SIGPIPE makes a write to a closed socket or pipe return an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  korvane::SystemServices system;
  korvane::StderrPrompter prompter;
  korvane::MotionJpegChooser codec_chooser;
  korvane::HeadlessWindowFactory windows;
  korvane::Services& services = system.services;
  korvane::SystemClock& clock = system.clock;
  services.prompter = &prompter;
  services.codec_chooser = &codec_chooser;
  services.windows = &windows;

#ifdef KORVANE_WITH_QTGUI
  // Painting the text overlay needs a GUI application; without windows an offscreen one.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // These are static so that argc and argv outlive QGuiApplication, which keeps references to
  // them. The one-element argv keeps korvane's own options away from Qt.
  static int qt_argc = 1;
  static char* qt_argv[] = {argv[0], nullptr};
  QGuiApplication gui(qt_argc, qt_argv);
  korvane::QtOverlayPainter overlay;
  services.overlay = &overlay;
#endif

  std::error_code error;
  // On error, current_path gives an empty path, so folder is then empty.
  const std::string folder = std::filesystem::current_path(error).string();
  // Heap-held and never freed: worker threads that outlive the heartbeat may still use it.
  auto* app = new korvane::Application(services, folder);
  std::string lock_failure;
  // A second instance in the same folder stops here, before signal handlers or observers are
  // installed.
  if (!app->AcquireInstanceLock(&lock_failure)) {
    delete app;
    // Said, and a failure: a service manager that restarts on failure tries again later.
    std::fprintf(stderr, "korvane: %s; not started\n", lock_failure.c_str());
    return 1;
  }

  // With no flags set, the handler stays installed, so repeated signals only set the flag again.
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal or ssh session ends the run the same orderly way.
  sigaction(SIGHUP, &action, nullptr);

  // Each observer copies counters under the camera's picture lock and prints after releasing it,
  // so stdout I/O never runs under the lock. Each line is flushed so that a pipe or journal sees
  // it at once. Example line: camera 2 "Yard": motion detected 3 of 40 tests, difference 12.5 %.
  app->program().detection_observer = [&clock](korvane::QZ_IPcamera& camera) {
    uint32_t tested = 0, detected = 0;
    float difference = 0;
    {
      korvane::MutexLock guard(camera.picture_lock());
      tested = camera.tested_count;
      detected = camera.detected_count;
      difference = camera.last_difference;
    }
    std::printf("%s camera %d \"%s\": motion detected %u of %u tests, difference %.1f %%\n",
                TimeText(clock.LocalNow()).c_str(), camera.camera_id, camera.GetShownName().c_str(),
                detected, tested, difference);
    std::fflush(stdout);
  };

  // The reason text comes from the caller and is printed as given, between the test number and the
  // difference.
  app->program().suppression_observer = [&clock](korvane::QZ_IPcamera& camera, const char* reason) {
    uint32_t tested = 0;
    float difference = 0;
    {
      korvane::MutexLock guard(camera.picture_lock());
      tested = camera.tested_count;
      difference = camera.last_difference;
    }
    std::printf("%s camera %d \"%s\": no detection at test %u, %s, difference %.1f %%\n",
                TimeText(clock.LocalNow()).c_str(), camera.camera_id, camera.GetShownName().c_str(),
                tested, reason, difference);
    std::fflush(stdout);
  };

  // What happened to a camera without a detection goes to the log too.
  app->on_switched_off = [&clock](korvane::QZ_IPcamera& camera) {
    uint32_t failures = 0;
    {
      korvane::MutexLock guard(camera.picture_lock());
      failures = camera.failed_fetches;
    }
    std::printf("%s camera %d \"%s\": no picture %u times, preview stopped\n",
                TimeText(clock.LocalNow()).c_str(), camera.camera_id, camera.GetShownName().c_str(),
                failures);
    std::fflush(stdout);
  };
  app->program().health_observer = [&clock](korvane::QZ_IPcamera& camera,
                                            const korvane::HealthChange& change) {
    // Unlike the other lines, this one uses GetDisplayName, and the whole line, not just a text
    // argument, passes through HideCredentials before printing.
    std::printf("%s\n", korvane::HideCredentials(TimeText(clock.LocalNow()) + " camera " +
                                                 std::to_string(camera.camera_id) + " \"" +
                                                 camera.GetDisplayName() +
                                                 "\": " + korvane::HealthProtocolText(change))
                            .c_str());
    std::fflush(stdout);
  };
  // Width and height are both read under one lock hold, so they describe the same tested picture.
  app->program().picture_size_observer = [&clock](korvane::QZ_IPcamera& camera) {
    int width = 0, height = 0;
    {
      korvane::MutexLock guard(camera.picture_lock());
      width = camera.TestedPicture().width;
      height = camera.TestedPicture().height;
    }
    std::printf("%s camera %d \"%s\": picture size now %dx%d, comparison restarts\n",
                TimeText(clock.LocalNow()).c_str(), camera.camera_id, camera.GetShownName().c_str(),
                width, height);
    std::fflush(stdout);
  };

  // Retention summaries go to stderr, separate from the per-camera lines on stdout.
  app->on_retention_summary = [](const std::string& text) {
    std::fprintf(stderr, "korvane: %s\n", text.c_str());
  };

  // A headless server has no screen: window positions are kept as they are.
  korvane::SetUpEventLog(*app);
  korvane::SetUpNotifications(*app);
  // Both limits are 1 << 30, which is 1073741824, far beyond any real screen size.
  app->LoadSettings(1 << 30, 1 << 30);
  korvane::DemoCamera* demo_camera = nullptr;
  if (demo) {
    // If Start fails, no camera is added and the run continues with the cameras from the settings.
    demo_camera = new korvane::DemoCamera();
    if (demo_camera->Start()) {
      demo_camera->AddTo(*app);
      std::printf("korvane: demo camera at %s\n", demo_camera->Address().c_str());
    } else {
      std::fprintf(stderr, "korvane: the demo camera cannot listen on 127.0.0.1\n");
    }
  }
  std::printf("korvane: %d camera(s), running headless in %s\n", app->cameras().Count(),
              app->program().program_folder.c_str());
  std::fflush(stdout);

  // The schedule has a fixed rate. next advances by kHeartbeatMs from the previous target rather
  // than from now, so the time TickAll takes does not lengthen the period.
  auto next = std::chrono::steady_clock::now();
  while (!stop_requested.load(std::memory_order_relaxed)) {
    app->TickAll();
    next += std::chrono::milliseconds(korvane::Application::kHeartbeatMs);
    const auto now = std::chrono::steady_clock::now();
    // If TickAll blocks for ten beats, next is reset to now and one normal sleep follows, instead
    // of ten ticks back to back.
    if (next < now) next = now;  // after a long block (a sound, a program) no burst of ticks
    std::this_thread::sleep_until(next);
  }
  // Shutdown order: save and stop the application, stop notifications, give workers at most 2000
  // ms, then close the event log.
  const int status = FinishHeadless(*app);
  korvane::StopNotifications();
  // Workers are not waited for beyond a moment; the process ends with them.
  korvane::WaitForWorkerThreads(2000);
  korvane::CloseEventLog();
  // _Exit skips static destructors and atexit handlers, so the heap-held app, the Qt objects and
  // any workers still running are not torn down. stdout was already flushed by FinishHeadless.
  std::_Exit(status);
}
