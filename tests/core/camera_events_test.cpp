// What a camera hands the event log: its detection runs, detections and the results of the
// actions the camera runs itself.

#include "core/camera_events.h"

#include <gtest/gtest.h>

#include "core/camera.h"
#include "core/event_log.h"
#include "tests/support/fakes.h"

namespace korvane {
namespace {

class RecordingLog : public EventLog {
 public:
  int64_t Log(EventRecord record) override {
    record.id = static_cast<int64_t>(records.size()) + 1;
    records.push_back(record);
    return record.id;
  }
  void SetKeepDays(int) override {}
  std::vector<std::string> TakeMessages() override { return {}; }
  void LogFile(WrittenFile file) override { files.push_back(file); }
  void SetKeep(int64_t, bool) override {}
  std::vector<EventRecord> records;
  std::vector<WrittenFile> files;
};

TEST(CameraEvents, RunsDetectionsAndActionsReachTheLogOnlyWhileItIsOn) {
  testing::TestProgram p;
  RecordingLog log;
  p.program.services.events = &log;
  std::shared_ptr<QZ_IPcamera> camera = p.AddCamera();
  camera->camera_name = "Door";
  camera->use_camera_name = true;
  camera->difference_threshold = 7;
  camera->action_execute = true;
  camera->execute_mode = ExecuteMode::kEachDetection;
  camera->action_sound = true;
  camera->sound_file = "bell.wav";

  camera->StartDetection();
  {
    std::lock_guard<std::recursive_mutex> guard(camera->lock);
    camera->last_difference = 12.5f;
    camera->detection_box = {1, 2, 3, 4};
  }
  camera->detection_event_id = LogDetection(*camera);
  camera->OnMotionDetected();
  camera->StopDetection();

  ASSERT_EQ(log.records.size(), 5u);
  const EventRecord& start = log.records[0];
  EXPECT_EQ(start.kind, EventKind::kDetectionStart);
  EXPECT_EQ(start.camera_name, "Door");
  EXPECT_NE(start.camera_id, 0u);
  const EventRecord& detection = log.records[1];
  EXPECT_EQ(detection.kind, EventKind::kDetection);
  EXPECT_FLOAT_EQ(detection.difference, 12.5);
  EXPECT_EQ(detection.difference_threshold, 7);
  EXPECT_EQ(detection.box.height, 4);
  EXPECT_EQ(detection.camera_id, start.camera_id);
  EXPECT_EQ(log.records[2].action, "program");
  EXPECT_TRUE(log.records[2].ok);
  EXPECT_EQ(log.records[2].result, "exit status 0");
  EXPECT_EQ(log.records[3].action, "sound");
  EXPECT_EQ(log.records[3].detection_id, 2);
  EXPECT_EQ(log.records[4].kind, EventKind::kDetectionStop);

  // Switched off: nothing more is logged.
  p.program.settings.events_enabled = false;
  camera->StartDetection();
  camera->OnMotionDetected();
  camera->StopDetection();
  EXPECT_EQ(log.records.size(), 5u);
  p.program.services.events = nullptr;
}

}  // namespace
}  // namespace korvane
