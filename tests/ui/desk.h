#pragma once
// A main window over an Application whose seams are fakes, in a temporary program folder.
// The heartbeat is driven by hand (Beat), the clock moved by the test.

#include <QApplication>
#include <memory>
#include <string>

#include "core/application.h"
#include "core/camera.h"
#include "platform/worker_thread.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_test_support.h"
#include "ui/camera_list.h"
#include "ui/main_window.h"
#include "ui/sheet_launchers.h"

namespace korvane::testing {

// The camera settings sheet, answered by the test.
class ScriptedSheet : public CameraSheetLauncher {
 public:
  bool EditCamera(QWidget*, Application&, QZ_IPcamera& camera) override {
    ++opened;
    if (edit) edit(camera);
    return accept;
  }
  bool accept = true;
  int opened = 0;
  std::function<void(QZ_IPcamera&)> edit;
};

struct Desk : FakeSeams {
  Desk() : app(Wired(), dir.path()) {
    EnsureApplication();
    window = std::make_unique<CKorvaneDlg>(app, sheet);
    window->run_timer = false;
    window->open_url = [this](const QUrl& url) { opened_urls.push_back(url); };
  }
  ~Desk() {
    window.reset();
    WaitForWorkerThreads(60000);
  }

  void Start() { window->Initialise(1600, 1200); }
  // A camera with an address (so it has a window); with a saved full mask when asked.
  std::shared_ptr<QZ_IPcamera> AddCamera(const std::string& name, bool mask) {
    auto camera = app.cameras().CreateCamera();
    camera->SetAddress("http://127.0.0.1:9/" + name + ".jpg", name + ".jpg", false, 320, 240, 30,
                       false);
    if (mask) {
      camera->ClearMask(8, 8);
      for (int i = 0; i < 64; ++i) camera->SetMaskPixel(i, 1);
      camera->SaveMask();
    }
    return camera;
  }
  // One heartbeat a second later, so the once-a-second steps run too.
  void Beat(uint32_t advance_ms = 1000) {
    clock.AdvanceMs(advance_ms);
    window->OnTimer();
  }
  CMyListCrtl& list() { return *window->list(); }
  std::string Cell(int row, int column) { return list().CellText(row, column); }
  void Select(int row) { list().selectRow(row); }
  void Command(int id) { window->OnCommand(id); }

  TempDir dir;
  Application app;
  ScriptedSheet sheet;
  std::unique_ptr<CKorvaneDlg> window;
  std::vector<QUrl> opened_urls;
};

}  // namespace korvane::testing
