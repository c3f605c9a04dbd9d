// What the heartbeat makes of retention's low-disk alerts: the desktop hears it once, the mail
// and notification channels of the volume's first camera with health alerts once a day.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/application.h"
#include "core/camera.h"
#include "core/detection_actions.h"
#include "core/notifications.h"
#include "core/retention.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

class ScriptedRetention : public Retention {
 public:
  void SetLimits(RetentionLimits) override {}
  void CheckNow() override {}
  std::vector<RetentionMessage> TakeMessages() override { return std::move(next); }
  bool DiskLow() override { return true; }
  bool FiguresOf(uint32_t, RetentionFigures&) override { return false; }
  std::vector<RetentionMessage> next;
};

class RecordingNotifications : public Notifications {
 public:
  void Notify(Notification n) override { sent.push_back(n.event + ":" + n.camera_name); }
  bool WantsStatus() const override { return false; }
  bool WantsPicture() const override { return false; }
  void Heartbeat(const std::vector<CameraStatus>&) override {}
  std::vector<RemoteDetection> TakeRemoteDetection() override { return {}; }
  std::vector<std::string> sent;
};

class DiskLowRecorder : public testing::SilentDetectionActions {
 public:
  void DiskLow(QZ_IPcamera& camera, const std::string& text) override {
    mailed.push_back(camera.GetShownName() + ": " + text);
  }
  std::vector<std::string> mailed;
};

TEST(DiskLowAlert, OnceToThePersonDailyThroughTheFirstCameraWithHealthAlertsOnTheVolume) {
  testing::TestProgram fakes;
  ScriptedRetention retention;
  RecordingNotifications notifications;
  DiskLowRecorder actions;
  fakes.program.services.retention = &retention;
  fakes.program.services.notifications = &notifications;
  fakes.program.services.actions = &actions;
  testing::TempDir dir;
  Application app(fakes.program.services, dir.path());
  // quiet: on the volume, no health alerts; yard: on it, alerts on; gate: alerts on, elsewhere.
  struct Camera {
    const char* name;
    uint32_t own_id;
    bool health_alerts;
  };
  for (const Camera& c :
       {Camera{"quiet", 7, false}, Camera{"yard", 8, true}, Camera{"gate", 9, true}}) {
    auto camera = app.cameras().CreateCamera();
    camera->EditSettings([&](CameraSettings& s) {
      s.camera_name = c.name;
      s.use_camera_name = true;
      s.own_id = c.own_id;
      s.health_alerts = c.health_alerts;
    });
  }
  const std::string text = "/srv: 40 MB free, below the minimum";
  const auto alert = [&](bool repeat) {
    RetentionMessage message;
    message.alert = true;
    message.text = text;
    message.repeat = repeat;
    message.camera_ids = {7, 8};
    retention.next.push_back(message);
    app.TickAll();
  };
  alert(false);
  EXPECT_EQ(notifications.sent, std::vector<std::string>{"disk-low:yard"});
  EXPECT_EQ(actions.mailed, std::vector<std::string>{"yard: " + text});
  EXPECT_EQ(fakes.prompter.asked, std::vector<std::string>{"Disk space|" + text});
  // A day later, still low: the channels again, the person's box not.
  alert(true);
  EXPECT_EQ(notifications.sent.size(), 2u);
  EXPECT_EQ(actions.mailed.size(), 2u);
  EXPECT_EQ(fakes.prompter.asked.size(), 1u);
  // With no camera there wanting alerts, only the person hears of it.
  app.cameras().ForEach([](QZ_IPcamera& camera) {
    camera.EditSettings([&](CameraSettings& s) { s.health_alerts = false; });
  });
  alert(false);
  EXPECT_EQ(notifications.sent.size(), 2u);
  EXPECT_EQ(actions.mailed.size(), 2u);
  EXPECT_EQ(fakes.prompter.asked.size(), 2u);
}

}  // namespace
}  // namespace korvane
