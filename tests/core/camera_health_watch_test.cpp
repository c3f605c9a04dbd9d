// The health watch through the real camera: fetch threads, heartbeats, a fake clock and a
// scripted HTTP getter.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/camera.h"
#include "core/camera_notify.h"
#include "core/detection_actions.h"
#include "core/event_log.h"
#include "core/notifications.h"
#include "tests/support/fakes.h"

namespace korvane {
namespace {

using testing::TestProgram;

// Only the health hook is of interest; the detection actions stay silent.
class HealthRecorder : public testing::SilentDetectionActions {
 public:
  void HealthChanged(QZ_IPcamera&, const HealthChange& change) override {
    seen.push_back(std::string(HealthEventName(change.event)) +
                   (change.reason.empty() ? "" : ":" + change.reason));
  }
  std::vector<std::string> seen;
};

// What the notification channels were handed: "event#event log id" each.
class NotifyRecorder : public Notifications {
 public:
  void Notify(Notification n) override {
    handed.push_back(n.event + "#" + std::to_string(n.event_id));
  }
  bool WantsStatus() const override { return false; }
  bool WantsPicture() const override { return false; }
  void Heartbeat(const std::vector<CameraStatus>&) override {}
  std::vector<RemoteDetection> TakeRemoteDetection() override { return {}; }
  std::vector<std::string> handed;
};

class HealthWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p.QueueJobs();
    p.program.services.actions = &actions;
    p.http.SetDefault(true, red);
    camera = p.AddCamera();
    camera->EditSettings([&](CameraSettings& s) {
      s.preview_interval_s = 1;
      s.health_alerts = true;
    });
  }
  // A second (or ms) of heartbeats: the fetches due now run to their end and are taken over,
  // so the fake clock never outruns a fetch.
  void Second(uint32_t ms = 1000) {
    p.TickAll(ms);
    p.jobs.RunAll();
    p.TickAll(0);
  }
  void Seconds(int n) {
    for (int i = 0; i < n; ++i) Second();
  }
  uint32_t Detected() {
    MutexLock guard(camera->picture_lock());
    return camera->detected_count;
  }

  const std::vector<uint8_t> red = testing::MakeJpeg(16, 8, 220, 10, 10);
  const std::vector<uint8_t> blue = testing::MakeJpeg(16, 8, 10, 10, 220);
  HealthRecorder actions;
  testing::RecordingEventLog log;  // outlive the program's workers
  NotifyRecorder notified;
  TestProgram p;
  std::shared_ptr<QZ_IPcamera> camera;
};

TEST_F(HealthWatchTest, OutageAnnouncedOnceWithGreyedWindowAndNewReferenceAfter) {
  p.program.services.events = &log;
  p.program.services.notifications = &notified;
  camera->EditSettings([&](CameraSettings& s) {
    s.detection_fast = true;
    s.difference_threshold = 10;
  });
  camera->mask.Edit().width = 16;
  camera->mask.Edit().height = 8;
  camera->mask.Edit().bytes.assign(16 * 8, 1);
  camera->StartDetection();
  Seconds(5);
  p.http.SetDefault(false, {});
  Seconds(70);
  EXPECT_EQ(actions.seen, std::vector<std::string>{"lost:no answer"});
  EXPECT_EQ(p.HostOf(*camera)->lost_text.substr(0, 22), "Connection lost since ");
  EXPECT_TRUE(p.HostOf(*camera)->lost_picture.HasData());
  EXPECT_FALSE(p.HostOf(*camera)->has_picture);
  // The scene changed while the camera was away: no detection when it returns.
  p.http.SetDefault(true, blue);
  Seconds(15);
  EXPECT_EQ(actions.seen, (std::vector<std::string>{"lost:no answer", "back"}));
  EXPECT_EQ(Detected(), 0u);
  // The channels hear of each change once, with the event log's row of it.
  std::vector<std::string> rows;
  for (const EventRecord& r : log.records()) {
    if (r.kind == EventKind::kCameraLost || r.kind == EventKind::kCameraBack) {
      rows.push_back(std::string(r.kind == EventKind::kCameraLost ? "lost" : "back") + "#" +
                     std::to_string(r.id));
    }
  }
  EXPECT_EQ(notified.handed, rows);
  EXPECT_EQ(rows.size(), 2u);
  // A real change afterwards still detects.
  p.http.SetDefault(true, red);
  Seconds(3);
  EXPECT_GT(Detected(), 0u);
  camera->StopDetection();
}

// The state MQTT shows, as the heartbeat hands it over.
class StatusRecorder : public NotifyRecorder {
 public:
  bool WantsStatus() const override { return true; }
  void Heartbeat(const std::vector<CameraStatus>& cameras) override {
    state = cameras.empty() ? "" : cameras.front().state;
  }
  std::string state;
};

TEST_F(HealthWatchTest, TheMqttStateIsLostAndBackAsTheHealthWatchDecides) {
  StatusRecorder status;
  p.program.services.notifications = &status;
  camera->StartPreview();
  const auto state_after = [&](int seconds, bool answering) {
    p.http.SetDefault(answering, answering ? red : std::vector<uint8_t>{});
    for (int i = 0; i < seconds; ++i) {
      Second();
      NotificationsStep(p.program, p.cameras, {});
    }
    return status.state;
  };
  EXPECT_EQ(state_after(3, true), "preview");
  // One failed fetch is no outage.
  state_after(1, false);
  EXPECT_EQ(state_after(3, true), "preview");
  EXPECT_EQ(state_after(10, false), "preview");  // not yet lost_after_s
  EXPECT_EQ(state_after(60, false), "lost");
  EXPECT_EQ(state_after(5, true), "lost");  // not yet back_after_s
  EXPECT_EQ(state_after(10, true), "preview");
  camera->StopPreview();
}

TEST_F(HealthWatchTest, OffAsBeforeAndFrozenOnlyWhenAsked) {
  camera->EditSettings([&](CameraSettings& s) {
    s.health_alerts = false;
    s.frozen_after_pictures = 3;
  });
  camera->StartPreview();
  Seconds(3);
  p.http.SetDefault(false, {});
  Seconds(70);
  EXPECT_TRUE(actions.seen.empty());
  EXPECT_TRUE(p.HostOf(*camera)->lost_text.empty());
  {
    MutexLock guard(camera->picture_lock());
    EXPECT_FALSE(camera->WaitingHash().has_value());  // nothing hashed while off
  }
  camera->EditSettings([&](CameraSettings& s) { s.health_alerts = true; });
  p.http.SetDefault(true, red);
  Seconds(5);
  EXPECT_EQ(actions.seen, std::vector<std::string>{"frozen"});
}

TEST_F(HealthWatchTest, DeletedOrReaddressedWhileLostSaysNothingMore) {
  camera->EditSettings([&](CameraSettings& s) { s.lost_remind_h = 1; });
  auto other = p.AddCamera("http://other/snap.jpg");
  other->EditSettings([&](CameraSettings& s) {
    s.preview_interval_s = 1;
    s.health_alerts = true;
    s.lost_remind_h = 1;
  });
  camera->StartPreview();
  other->StartPreview();
  Seconds(2);
  p.http.SetDefault(false, {});
  Seconds(65);
  ASSERT_EQ(actions.seen, (std::vector<std::string>{"lost:no answer", "lost:no answer"}));
  p.cameras.DeleteCamera(camera);
  other->SetAddress("http://elsewhere/snap.jpg", "snap.jpg", false, 320, 240, 1, false);
  // The new address answers: no "back" for the old one, and no reminder for either.
  p.http.SetDefault(true, red);
  Seconds(20);
  other->EditSettings([&](CameraSettings& s) { s.preview_interval_s = 600; });
  for (int i = 0; i < 3 * 360; ++i) Second(10 * 1000);
  EXPECT_EQ(actions.seen.size(), 2u) << ::testing::PrintToString(actions.seen);
}

TEST_F(HealthWatchTest, FailureLimitStopIsLostAtOnceAndRestartNoSecondOutage) {
  camera->EditSettings([&](CameraSettings& s) {
    s.stop_preview_on_failures = true;
    s.max_failed_fetches = 2;
  });
  camera->StartPreview();
  Seconds(2);
  p.http.SetDefault(false, {});
  Seconds(2);
  ASSERT_TRUE(camera->unreachable.load());
  // What the application does with an unreachable camera.
  camera->unreachable = false;
  camera->StopPreview();
  camera->OnStoppedByFailureLimit();
  EXPECT_EQ(actions.seen, std::vector<std::string>{"lost:no answer"});
  camera->StartPreview();
  Seconds(70);
  EXPECT_EQ(actions.seen.size(), 1u);
  p.http.SetDefault(true, red);
  Seconds(12);
  EXPECT_EQ(actions.seen, (std::vector<std::string>{"lost:no answer", "back"}));
}

}  // namespace
}  // namespace korvane
