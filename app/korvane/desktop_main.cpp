#include "app/korvane/desktop_main.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QScreen>
#include <QSocketNotifier>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/korvane/demo_camera.h"
#include "app/korvane/event_log_setup.h"
#include "app/korvane/headless_stand_ins.h"
#include "app/korvane/notify_setup.h"
#include "app/korvane/system_services.h"
#include "core/application.h"
#include "platform/worker_thread.h"
#include "ui/action_sheet.h"
#include "ui/camera_sheet.h"
#include "ui/codec_dialog.h"
#include "ui/main_window.h"
#include "ui/mask_window.h"
#include "ui/overlay_painter.h"
#include "ui/qt_prompter.h"
#include "ui/sheet_launchers.h"
#include "ui/video_window.h"

namespace korvane {

namespace {

// The installed manual beside the program, else the one in the source tree it was built from.
QUrl ManualUrl() {
  const QString installed =
      QCoreApplication::applicationDirPath() + "/../share/doc/korvane/manual.html";
  if (QFileInfo::exists(installed))
    return QUrl::fromLocalFile(QFileInfo(installed).canonicalFilePath());
  return QUrl::fromLocalFile(QStringLiteral(KORVANE_SOURCE_DIR "/docs/manual.html"));
}

QtMessageHandler previous_handler = nullptr;

// SIGINT and SIGTERM (Ctrl+C, the session ending) run the exit sequence on the GUI thread: the
// handler only writes a byte that a notifier there reads.
int signal_pipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(signal_pipe[1], &byte, 1);
}

// Qt's own complaints about a display it cannot reach; our one line says it instead.
void QuietPlatformMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (context.category && std::string(context.category).rfind("qt.qpa", 0) == 0) return;
  if (text.contains("platform plugin")) return;
  if (previous_handler) previous_handler(type, context, text);
}

}  // namespace

int RunDesktop(int argc, char** argv, bool demo) {
  const char* x_display = std::getenv("DISPLAY");
  const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
  const bool has_x = x_display && *x_display, has_wayland = wayland_display && *wayland_display;
  if (!has_x && !has_wayland) {
    std::fprintf(stderr,
                 "korvane: no display (DISPLAY and WAYLAND_DISPLAY are unset); running "
                 "headless\n");
    return -1;
  }
  // Fall back to offscreen instead of aborting, so a display that cannot be opened is noticed.
  const bool chose_platform = std::getenv("QT_QPA_PLATFORM") == nullptr;
  if (chose_platform) {
    setenv("QT_QPA_PLATFORM", has_wayland ? "wayland;xcb;offscreen" : "xcb;offscreen", 1);
  }
  previous_handler = qInstallMessageHandler(QuietPlatformMessages);
  auto qt = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(previous_handler);
  const QString platform = QGuiApplication::platformName();
  if (chose_platform) unsetenv("QT_QPA_PLATFORM");
  if (platform == "offscreen" || platform == "minimal") {
    std::fprintf(stderr, "korvane: the display %s cannot be opened; running headless\n",
                 has_x ? x_display : wayland_display);
    qt.reset();
    return -1;
  }
  qt->setApplicationName("korvane");
  qt->setDesktopFileName("korvane");
  // The tray icon keeps the program alive; only the exit sequence ends it.
  qt->setQuitOnLastWindowClosed(false);

  signal(SIGPIPE, SIG_IGN);
  SystemServices system;
  QtPrompter prompter;
  QtCodecChooser codec_chooser;
  QtVideoWindowFactory windows;
  QtMaskWindowLauncher masks;
  ActionSheet action_sheet;
  CameraSheet sheets(masks, action_sheet);
  QtOverlayPainter overlay;
  Services& services = system.services;
  services.prompter = &prompter;
  services.overlay = &overlay;
  services.codec_chooser = &codec_chooser;
  services.windows = &windows;

  std::error_code error;
  const std::string folder = std::filesystem::current_path(error).string();
  // Heap-held and never freed: worker threads that outlive the window may still use it.
  auto* app = new Application(services, folder);
  std::string lock_failure;
  bool running_elsewhere = false;
  if (!app->AcquireInstanceLock(&lock_failure, &running_elsewhere)) {
    delete app;
    // Said, and a failure. A second start while the first runs ends at once (its window is
    // there to use); a folder that cannot be locked at all is worth a message box.
    std::fprintf(stderr, "korvane: %s; not started\n", lock_failure.c_str());
    if (!running_elsewhere)
      prompter.Ask("Can't start Korvane !", lock_failure + "; not started", PromptIcon::kError,
                   PromptButtons::kOk);
    return 1;
  }

  SetUpEventLog(*app);
  SetUpNotifications(*app);
  std::unique_ptr<DemoCamera> demo_camera;
  CKorvaneDlg window(*app, sheets);
  windows.SetKeyTarget(&window);  // keys pressed in a video window
  window.manual_url = ManualUrl();
  if (demo) {
    window.after_load = [&demo_camera](Application& loaded) {
      demo_camera = std::make_unique<DemoCamera>();
      if (demo_camera->Start()) {
        demo_camera->AddTo(loaded);
      } else {
        std::fprintf(stderr, "korvane: the demo camera cannot listen on 127.0.0.1\n");
      }
    };
  }
  QObject::connect(&window, &CKorvaneDlg::Exited, qt.get(), &QCoreApplication::quit);
  std::unique_ptr<QSocketNotifier> stop_notifier;
  if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    stop_notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(stop_notifier.get(), &QSocketNotifier::activated, &window, [&window] {
      char byte = 0;
      while (read(signal_pipe[0], &byte, 1) > 0) {
      }
      window.Exit();
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  window.Initialise(screen.width(), screen.height());
  window.Show();
  qt->exec();

  // Workers are not waited for beyond a moment; the process ends with them.
  StopNotifications();
  WaitForWorkerThreads(2000);
  CloseEventLog();
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace korvane
