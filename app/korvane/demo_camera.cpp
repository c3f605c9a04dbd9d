/*
 * Runs a test camera server in a thread of its own and makes one camera of the table watch it.
 * Start builds the server at 640x480 and binds it to get a port; only then does it start Run on a
 * thread. AddTo finds the camera by its name, or adds and sets up a new one. It then points the
 * camera at the current port, gives it a mask over the whole picture when it has none, starts
 * detection and asks for a fetch at once. The destructor stops and joins the server only when
 * Start got as far as the thread.
 */
#include "app/korvane/demo_camera.h"

#include "app/testcam/testcam_server.h"
#include "core/camera_table.h"

namespace korvane {

namespace {
constexpr int kDemoWidth = 640;
constexpr int kDemoHeight = 480;
}  // namespace

DemoCamera::DemoCamera() = default;

DemoCamera::~DemoCamera() {
  // The thread is joinable only when Start bound a port and launched Run, so a failed or
  // never-called Start leaves nothing to stop here.
  if (thread_.joinable()) {
    // A stop before the server runs would be lost.
    while (!server_->IsRunning()) std::this_thread::yield();
    server_->Stop();
    thread_.join();
  }
}

bool DemoCamera::Start() {
  testcam::TestcamOptions options;
  options.width = kDemoWidth;
  options.height = kDemoHeight;
  server_ = std::make_unique<testcam::TestcamServer>(options);
  port_ = server_->Bind();
  // A failed bind returns before any thread exists, so the destructor skips the stop and join.
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->Run(); });
  return true;
}

std::string DemoCamera::Address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/demo.jpg";
}

void DemoCamera::AddTo(Application& app) {
  std::shared_ptr<QZ_IPcamera> demo;
  // The first camera with use_camera_name set and exactly this name is taken; any later camera
  // with the same name is left alone.
  app.cameras().ForEach([&](QZ_IPcamera& camera) {
    if (!demo && camera.settings().use_camera_name &&
        camera.settings().camera_name == kCameraName) {
      demo = camera.shared_from_this();
    }
  });
  const bool is_new = !demo;
  if (is_new) {
    demo = app.cameras().CreateCamera();
    // When the table gives no new camera, nothing is set up and no address is set.
    if (!demo) return;
    demo->EditSettings([&](CameraSettings& s) {
      s.camera_name = kCameraName;
      s.use_camera_name = true;
      s.preview_interval_s = 2;
      s.detection_interval_s = 1;
      s.difference_threshold = 2;
      s.action_protocol = true;
      // Stamped pictures of the detections, numbered 0..30 over and over, so the disk stays calm.
      s.action_picture = true;
      s.picture_name_mode = NameMode::kUserText;
      s.picture_user_text = "demo";
      s.picture_add_number = true;
      s.picture_limit_number = true;
      s.overlay_in_capture = true;
      s.overlay_show_date = true;
      s.overlay_show_time = true;
      s.overlay_time_format = 1;
      s.overlay_time_position = 5;
      s.overlay_date_position = 5;
    });
  }
  // The server's port changes with every start.
  demo->SetAddress(Address(), "demo.jpg", demo->settings().own_window_size,
                   demo->settings().window_width, demo->settings().window_height,
                   demo->settings().preview_interval_s, demo->settings().never_show_window);
  if (!demo->HasMask()) {
    demo->ClearMask(kDemoWidth, kDemoHeight);
    // Every cell is set to 1 (the value the mask verb counts as tested): 640 * 480 = 307200 cells,
    // so any change anywhere in the picture can trigger.
    for (int i = 0; i < kDemoWidth * kDemoHeight; ++i) demo->SetMaskPixel(i, 1);
    demo->SaveMask();
  }
  // Detection is started only when it is off, so a camera the user already runs is not started
  // twice.
  if (!demo->settings().detection_active) demo->StartDetection();
  demo->MakeFetchDueNow();
}

}  // namespace korvane
