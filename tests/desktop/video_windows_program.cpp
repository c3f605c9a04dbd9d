// korvane-video-windows: a small desktop program for the video-window test under a real X
// server. It previews one camera per address on the command line, each in its video window
// (named "Camera 1", "Camera 2", ...), and handles F5 (combine) and F6 (release) pressed in any
// of them, as the main window does. Nothing is read from or written to the working folder.
//
//   korvane-video-windows ADDRESS...

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <string>

#include "core/application.h"
#include "platform/clock.h"
#include "platform/http_getter.h"
#include "platform/worker_thread.h"
#include "ui/overlay_painter.h"
#include "ui/video_window.h"
#include "ui/video_window_arrangement.h"

namespace {

// Where the video windows send their key presses.
class Keys : public QWidget {
 public:
  explicit Keys(korvane::VideoWindowArrangement& arrangement) : arrangement_(arrangement) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    if (event->key() == Qt::Key_F5) arrangement_.Combine(available);
    if (event->key() == Qt::Key_F6) arrangement_.Release();
  }

 private:
  korvane::VideoWindowArrangement& arrangement_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  korvane::SystemClock clock;
  korvane::CurlHttpGetter http;
  korvane::QtOverlayPainter overlay;
  korvane::QtVideoWindowFactory windows;
  korvane::Services services;
  services.clock = &clock;
  services.http = &http;
  services.overlay = &overlay;
  services.windows = &windows;
  korvane::Application app(services, QDir::tempPath().toStdString());
  korvane::VideoWindowArrangement arrangement(app.program(), app.cameras());
  Keys keys(arrangement);
  windows.SetKeyTarget(&keys);
  for (int i = 1; i < argc; ++i) {
    auto camera = app.cameras().CreateCamera();
    camera->camera_name = "Camera " + std::to_string(i);
    camera->use_camera_name = true;
    camera->SetAddress(argv[i], korvane::PictureNameFromAddress(argv[i]), false, 320, 240, 1,
                       false);
    camera->StartPreview();
    camera->MakeFetchDueNow();
    camera->MoveVideoWindow(40 * i, 30 * i);
  }
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&app] { app.TickAll(); });
  heartbeat.start(korvane::Application::kHeartbeatMs);
  std::printf("ready\n");
  std::fflush(stdout);
  const int status = qt.exec();
  korvane::WaitForWorkerThreads(5000);
  return status;
}
