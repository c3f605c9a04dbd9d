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
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->Run(); });
  return true;
}

std::string DemoCamera::Address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/demo.jpg";
}

void DemoCamera::AddTo(Application& app) {
  std::shared_ptr<QZ_IPcamera> demo;
  app.cameras().ForEach([&](QZ_IPcamera& camera) {
    if (!demo && camera.use_camera_name && camera.camera_name == kCameraName) {
      demo = camera.shared_from_this();
    }
  });
  const bool is_new = !demo;
  if (is_new) {
    demo = app.cameras().CreateCamera();
    if (!demo) return;
    demo->camera_name = kCameraName;
    demo->use_camera_name = true;
    demo->preview_interval_s = 2;
    demo->detection_interval_s = 1;
    demo->difference_threshold = 2;
    demo->action_protocol = true;
    // Stamped pictures of the detections, numbered 0..30 over and over, so the disk stays calm.
    demo->action_picture = true;
    demo->picture_name_mode = NameMode::kUserText;
    demo->picture_user_text = "demo";
    demo->picture_add_number = true;
    demo->picture_limit_number = true;
    demo->overlay_in_capture = true;
    demo->overlay_show_date = true;
    demo->overlay_show_time = true;
    demo->overlay_time_format = 1;
    demo->overlay_time_position = 5;
    demo->overlay_date_position = 5;
  }
  // The server's port changes with every start.
  demo->SetAddress(Address(), "demo.jpg", demo->own_window_size, demo->window_width,
                   demo->window_height, demo->preview_interval_s, demo->never_show_window);
  if (!demo->HasMask()) {
    demo->ClearMask(kDemoWidth, kDemoHeight);
    for (int i = 0; i < kDemoWidth * kDemoHeight; ++i) demo->SetMaskPixel(i, 1);
    demo->SaveMask();
  }
  if (!demo->detection_active) demo->StartDetection();
  demo->MakeFetchDueNow();
}

}  // namespace korvane
