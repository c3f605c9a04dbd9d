// The cameras' MQTT topics through the heartbeat: one of its own for every camera, whatever the
// names, and switches from outside reaching only the camera they name.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/application.h"
#include "core/camera.h"
#include "core/notifications.h"
#include "core/notify_address.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

class TopicRecorder : public Notifications {
 public:
  void Notify(Notification n) override { notified.push_back(n.topic); }
  bool WantsStatus() const override { return true; }
  bool WantsPicture() const override { return false; }
  void Heartbeat(const std::vector<CameraStatus>& cameras) override {
    shown.clear();
    for (const CameraStatus& camera : cameras) shown.push_back(camera.topic);
  }
  std::vector<RemoteDetection> TakeRemoteDetection() override { return std::move(requests); }
  std::vector<std::string> shown, notified;
  std::vector<RemoteDetection> requests;
};

TEST(CameraTopics, EveryCameraHasATopicOfItsOwnAndAllIsNobodys) {
  testing::TestProgram fakes;
  TopicRecorder recorder;
  fakes.program.services.notifications = &recorder;
  testing::TempDir dir;
  Application app(fakes.program.services, dir.path());
  // Listed newest first: the oldest keeps the plain name.
  std::vector<std::shared_ptr<QZ_IPcamera>> cameras;
  for (const auto& [name, id] : std::vector<std::pair<const char*, uint32_t>>{
           {"front-door", 12}, {"Front Door", 11}, {"All", 13}, {"Yard", 14}}) {
    auto camera = app.cameras().CreateCamera();
    camera->EditSettings([&](CameraSettings& s) {
      s.camera_name = name;
      s.use_camera_name = true;
      s.own_id = id;
    });
    camera->mask.Edit().width = 16;
    camera->mask.Edit().height = 8;
    camera->mask.Edit().bytes.assign(16 * 8, 1);
    cameras.push_back(camera);
  }
  app.TickAll();
  EXPECT_EQ(recorder.shown,
            (std::vector<std::string>{"front_door_12", "front_door", "all_13", "yard"}));
  NotifyCamera(*cameras[0], "lost");
  EXPECT_EQ(recorder.notified, std::vector<std::string>{"front_door_12"});

  const auto detecting = [&] {
    std::string on;
    for (const auto& camera : cameras) on += camera->IsDetectionActive() ? '1' : '0';
    return on;
  };
  recorder.requests = {{"front_door_12", true}, {"all_13", true}};
  app.TickAll();
  EXPECT_EQ(detecting(), "1010");
  recorder.requests = {{"all", true}};
  app.TickAll();
  EXPECT_EQ(detecting(), "1111");
  recorder.requests = {{"front_door", false}};
  app.TickAll();
  EXPECT_EQ(detecting(), "1011");
  for (const auto& camera : cameras) camera->StopDetection();
}

TEST(CameraTopics, ACollisionTakesTheIdAndTheOldestCameraKeepsItsName) {
  struct Case {
    std::vector<TopicClaim> cameras;
    std::vector<std::string> topics;
  };
  const Case cases[] = {
      {{{"Front Door", 1, 5}, {"front-door", 2, 3}}, {"front_door_5", "front_door"}},
      {{{"All", 1, 2}, {"ALL!", 2, 3}}, {"all_2", "all_3"}},
      // A name that looks like another's suffixed topic still gets one of its own.
      {{{"Gate", 1, 1}, {"gate", 2, 2}, {"Gate 2", 3, 3}}, {"gate", "gate_2", "gate_2_3"}},
      // Without ids yet, the number in the list decides.
      {{{"", 4, 0}, {"Camera4", 1, 0}}, {"camera4", "camera4_1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UniqueTopicNames(c.cameras), c.topics) << c.cameras.front().name;
  }
}

}  // namespace
}  // namespace korvane
