// Adding a camera through the sheet, against the demo camera over real HTTP, as the main window
// does it: create, run the sheet, and on OK keep the camera; then the saved camera list.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <chrono>
#include <thread>

#include "core/application.h"
#include "core/camera.h"
#include "core/settings_files.h"
#include "platform/clock.h"
#include "platform/http_getter.h"
#include "tests/support/testcam_process.h"
#include "tests/ui/ui_test_support.h"
#include "ui/camera_sheet.h"
#include "ui/sheet.h"

namespace korvane {
namespace {

// Runs the sheet as the main window does, then saves the camera list and reloads it with a fresh
// reader, so the test checks both the running camera and the saved settings.
TEST(CameraSheetEndToEnd, AddedCameraPreviewsTheDemoCameraAndIsSaved) {
  testing::EnsureApplication();
  testing::TestcamProcess testcam(KORVANE_TESTCAM_PATH);
  ASSERT_TRUE(testcam.running());
  testing::TestProgram fakes;
  testing::TempDir dir;
  SystemClock clock;
  CurlHttpGetter http;
  // The fake program's services are copied and then given a real clock and a real HTTP getter, so
  // pictures really come from the demo camera and the heartbeat really waits.
  Services services = fakes.program.services;
  services.clock = &clock;
  services.http = &http;
  const std::string url = testcam.Url("/snap.jpg");
  {
    // The block scope ends the application, after SaveSettings and Quit, before the camera list is
    // read back, while the temporary folder that holds the file lives on.
    Application app(services, dir.path());
    MaskWindowStandIn masks;
    ActionSheetStandIn actions;
    CameraSheet sheet(masks, actions);
    std::shared_ptr<QZ_IPcamera> camera = app.cameras().CreateCamera();
    ASSERT_NE(camera, nullptr);

    // WhenModal must be queued before EditCamera, which blocks in the sheet's modal loop; the
    // script runs once that loop is open.
    testing::WhenModal([&](QWidget&) {
      sheet2& s = *sheet.sheet();
      QWidget& general = *s.Page(CameraSheet::kGeneral);
      QLineEdit* address = general.findChild<QLineEdit*>("id1001");
      address->setFocus();
      // Selecting all first makes the typed URL replace whatever the address field already shows,
      // rather than being appended to it.
      address->selectAll();
      QTest::keyClicks(address, QString::fromStdString(url));
      general.findChild<QCheckBox*>("id1003")->setChecked(true);
      general.findChild<QLineEdit*>("id1004")->setText("1");
      general.findChild<QRadioButton*>("id1006")->click();
      general.findChild<QLineEdit*>("id1008")->setText("Front Door");
      // Leaving General for another page stores General, so the URL, interval and name are kept
      // before the threshold is typed.
      s.SetActivePage(CameraSheet::kMotionDetection);
      s.Page(CameraSheet::kMotionDetection)->findChild<QLineEdit*>("id1014")->setText("7");
      s.ok_button()->setFocus();
      // Enter on the focused OK button accepts the sheet, which makes EditCamera return true.
      QTest::keyClick(s.ok_button(), Qt::Key_Return);
    });
    ASSERT_TRUE(sheet.EditCamera(nullptr, app, *camera));
    EXPECT_EQ(camera->state, kStatePreview);
    EXPECT_STREQ(StateText(camera->state), StateText(kStatePreview));

    // The heartbeat until the first picture has arrived and was shown (bounded).
    bool shown = false;
    // At most 400 heartbeats of kHeartbeatMs each; HostOf can be null until the camera's window
    // exists, so it is checked before has_picture.
    for (int i = 0; i < 400 && !shown; ++i) {
      app.TickAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(Application::kHeartbeatMs));
      shown = fakes.HostOf(*camera) != nullptr && fakes.HostOf(*camera)->has_picture;
    }
    ASSERT_TRUE(shown);
    EXPECT_FALSE(fakes.HostOf(*camera)->hidden);
    EXPECT_EQ(fakes.HostOf(*camera)->title, "Front Door");
    app.SaveSettings();
    app.Quit();
  }

  // What was typed is what the camera list holds.
  testing::TestProgram reader;
  // LoadCameras returns how many cameras it read, and exactly one is expected.
  const int loaded =
      LoadCameras(reader.program, reader.cameras, dir.File(kCamerasFile), 1600, 1200);
  ASSERT_EQ(loaded, 1);
  std::shared_ptr<QZ_IPcamera> saved = reader.cameras.Slot(0);
  EXPECT_EQ(saved->settings().camera_url, url);
  // The picture name was not typed; it is taken from the last part of the URL's path.
  EXPECT_EQ(saved->settings().picture_name, "snap.jpg");
  EXPECT_EQ(saved->settings().preview_interval_s, 1);
  EXPECT_TRUE(saved->settings().use_camera_name);
  EXPECT_EQ(saved->settings().camera_name, "Front Door");
  EXPECT_EQ(saved->settings().difference_threshold, 7);
  EXPECT_TRUE(saved->settings().preview_active);
}

}  // namespace
}  // namespace korvane
