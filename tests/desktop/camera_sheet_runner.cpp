// korvane-sheet-runner: the camera settings sheet on a real display, the way the main window
// adds a camera, for the desktop tests: a camera is created in the program folder, the sheet
// runs on it, and on OK the camera previews until its first picture arrived and both settings
// files are saved; on Cancel the camera is deleted. While the sheet is up, the screen places
// of its tabs and buttons are printed, so a test can click them as a person would.
//   korvane-sheet-runner FOLDER          run the sheet
//   korvane-sheet-runner --dump FOLDER   print the saved cameras' fields

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/application.h"
#include "core/camera.h"
#include "core/prompter.h"
#include "core/settings_files.h"
#include "platform/clock.h"
#include "platform/http_getter.h"
#include "platform/worker_thread.h"
#include "tests/support/fakes.h"
#include "ui/camera_sheet.h"
#include "ui/codec_dialog.h"
#include "ui/mask_window.h"
#include "ui/sheet.h"

namespace {

using namespace korvane;

class BoxPrompter : public Prompter {
 public:
  PromptAnswer Ask(const std::string& title, const std::string& text, PromptIcon,
                   PromptButtons buttons) override {
    std::printf("message %s | %s\n", title.c_str(), text.c_str());
    std::fflush(stdout);
    const bool yes_no = buttons == PromptButtons::kYesNo || buttons == PromptButtons::kYesNoCancel;
    const auto answer = QMessageBox::warning(
        QApplication::activeWindow(), QString::fromStdString(title), QString::fromStdString(text),
        yes_no ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    return answer == QMessageBox::Yes  ? PromptAnswer::kYes
           : answer == QMessageBox::No ? PromptAnswer::kNo
                                       : PromptAnswer::kOk;
  }
};

void PrintPlace(const char* what, QWidget* widget, QRect rect) {
  const QPoint corner = widget->mapToGlobal(rect.topLeft());
  std::printf("place %s %d %d %d %d\n", what, corner.x(), corner.y(), rect.width(), rect.height());
}

int Dump(const std::string& folder) {
  testing::TestProgram program;
  LoadCameras(program.program, program.cameras, folder + "/" + kCamerasFile, 1 << 30, 1 << 30);
  program.cameras.ForEach([](QZ_IPcamera& c) {
    std::printf(
        "camera_url=%s\npreview_interval_s=%d\nuse_camera_name=%d\ncamera_name=%s\n"
        "preview_active=%d\ndifference_threshold=%d\ntest_format=%d\n",
        c.camera_url.c_str(), c.preview_interval_s, c.use_camera_name ? 1 : 0,
        c.camera_name.c_str(), c.preview_active ? 1 : 0, c.difference_threshold, c.test_format);
  });
  return 0;
}

}  // namespace

// The buttons of the page in front, once it is laid out: "page<i>.<object name>".
void PrintButtonPlaces(sheet2& s, int index) {
  QTimer::singleShot(300, &s, [&s, index] {
    for (QPushButton* button : s.Page(index)->findChildren<QPushButton*>()) {
      const std::string name =
          "page" + std::to_string(index) + "." + button->objectName().toStdString();
      PrintPlace(name.c_str(), button, button->rect());
    }
    std::fflush(stdout);
  });
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--dump") return Dump(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvane-sheet-runner FOLDER | --dump FOLDER\n");
    return 2;
  }
  QApplication qt(argc, argv);
  SystemClock clock;
  CurlHttpGetter http;
  BoxPrompter prompter;
  QtCodecChooser codecs;
  testing::FakeWindowFactory windows;  // no video windows: the sheet is what is looked at
  testing::TestProgram fakes;
  Services services = fakes.program.services;
  services.clock = &clock;
  services.http = &http;
  services.prompter = &prompter;
  services.codec_chooser = &codecs;
  services.windows = &windows;
  auto* app = new Application(services, argv[1]);

  QtMaskWindowLauncher masks;
  ActionSheetStandIn actions;
  CameraSheet sheet(masks, actions);
  std::shared_ptr<QZ_IPcamera> camera = app->cameras().CreateCamera();
  QTimer::singleShot(500, [&] {
    sheet2* s = sheet.sheet();
    QTabBar* tabs = s->findChild<QTabBar*>();
    for (int i = 0; i < tabs->count(); ++i) {
      PrintPlace(("tab" + std::to_string(i)).c_str(), tabs, tabs->tabRect(i));
    }
    QObject::connect(tabs, &QTabBar::currentChanged, s,
                     [s](int index) { PrintButtonPlaces(*s, index); });
    PrintButtonPlaces(*s, tabs->currentIndex());
    PrintPlace("ok", s->ok_button(), s->ok_button()->rect());
    PrintPlace("cancel", s->cancel_button(), s->cancel_button()->rect());
    PrintPlace("sheet", s, s->rect());
    std::printf("shown\n");
    std::fflush(stdout);
  });
  const bool accepted = sheet.EditCamera(nullptr, *app, *camera);
  if (!accepted) {
    app->cameras().DeleteCamera(camera);
    std::printf("cancelled\n");
  } else {
    // The main window's heartbeat, until the first picture (bounded).
    for (int i = 0; i < 600 && !camera->picture_current.HasData(); ++i) {
      app->TickAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(Application::kHeartbeatMs));
    }
    std::printf("accepted state=%s picture=%d\n", StateText(camera->state),
                camera->picture_current.HasData() ? 1 : 0);
  }
  app->SaveSettings();
  app->Quit();
  std::fflush(stdout);
  WaitForWorkerThreads(5000);
  std::_Exit(0);
}
