// What a camera hands the event log: its detection runs, detections and the results of the
// actions the camera runs itself.

#include "core/camera_events.h"

#include <gtest/gtest.h>

#include "core/camera.h"
#include "core/event_log.h"
#include "tests/support/fakes.h"

namespace korvane {
namespace {

TEST(CameraEvents, RunsDetectionsAndActionsReachTheLogOnlyWhileItIsOn) {
  testing::TestProgram p;
  testing::RecordingEventLog recording;
  p.program.services.events = &recording;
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
    MutexLock guard(camera->picture_lock());
    camera->last_difference = 12.5f;
    camera->detection_box = {1, 2, 3, 4};
    camera->mail_picture_file = "/pictures/mail.jpg";  // the test thread wrote it
  }
  camera->detection_event_id = LogDetection(*camera);
  camera->OnMotionDetected();
  camera->StopDetection();

  const std::vector<EventRecord> records = recording.records();
  ASSERT_EQ(records.size(), 6u);
  const EventRecord& start = records[0];
  EXPECT_EQ(start.kind, EventKind::kDetectionStart);
  EXPECT_EQ(start.camera_name, "Door");
  EXPECT_NE(start.camera_id, 0u);
  const EventRecord& detection = records[1];
  EXPECT_EQ(detection.kind, EventKind::kDetection);
  EXPECT_FLOAT_EQ(detection.difference, 12.5);
  EXPECT_EQ(detection.difference_threshold, 7);
  EXPECT_EQ(detection.box.height, 4);
  EXPECT_EQ(detection.camera_id, start.camera_id);
  // The mail picture is among the detection's files.
  EXPECT_EQ(records[2].action, "mail_picture");
  EXPECT_EQ(records[2].file, "/pictures/mail.jpg");
  EXPECT_EQ(records[2].detection_id, 2);
  EXPECT_EQ(records[3].action, "program");
  EXPECT_TRUE(records[3].ok);
  EXPECT_EQ(records[3].result, "exit status 0");
  EXPECT_EQ(records[4].action, "sound");
  EXPECT_EQ(records[4].detection_id, 2);
  EXPECT_EQ(records[5].kind, EventKind::kDetectionStop);

  // Switched off: nothing more is logged.
  p.program.settings.events_enabled = false;
  camera->StartDetection();
  camera->OnMotionDetected();
  camera->StopDetection();
  EXPECT_EQ(recording.records().size(), 6u);
  p.program.services.events = nullptr;
}

// A test the guards held back reaches the log with its reason, and the headless line only when
// the camera protocols each test or the log is on.
TEST(CameraEvents, HeldBackTestsSayWhy) {
  testing::TestProgram p;
  testing::RecordingEventLog log;
  p.program.services.events = &log;
  std::vector<std::string> lines;
  p.program.suppression_observer = [&lines](QZ_IPcamera&, const char* reason) {
    lines.push_back(reason);
  };
  std::shared_ptr<QZ_IPcamera> camera = p.AddCamera();
  camera->test_format = PictureFormat::kGrey8;
  camera->difference_threshold = 5;
  camera->lightswitch_percent = 50;
  camera->lightswitch_skip = 0;
  camera->max_difference_percent = 90;
  camera->camera_open = true;
  auto test = [&](uint8_t level) {
    {
      MutexLock guard(camera->picture_lock());
      camera->mask.width = 32;
      camera->mask.height = 16;
      camera->mask.bytes.assign(32 * 16, 1);
      Picture& picture = camera->picture_test;
      picture.width = 32;
      picture.height = 16;
      picture.bits = 8;
      picture.pixels.assign(32 * 16, level);
      if (camera->tested_count == 0) camera->picture_reference = picture;
    }
    camera->TestPicture();
    camera->Tick();  // hands the result over, as the heartbeat does
  };
  test(0);
  test(100);  // every cell changed: a light change, and 100 the new reference
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].kind, EventKind::kSuppressed);
  EXPECT_EQ(log.records()[0].result, "light change");
  EXPECT_FLOAT_EQ(log.records()[0].difference, 100);
  EXPECT_EQ(log.records()[0].difference_threshold, 5);
  EXPECT_EQ(log.records()[0].picture_width, 32);
  EXPECT_EQ(lines, std::vector<std::string>{"light change"});

  // Without the log, the line comes only when each test is protocolled.
  p.program.settings.events_enabled = false;
  camera->lightswitch_percent = 0;
  test(0);  // above the maximum
  EXPECT_EQ(lines.size(), 1u);
  camera->action_protocol = true;
  camera->protocol_each_test = true;
  test(0);
  EXPECT_EQ(lines, (std::vector<std::string>{"light change", "above the maximum"}));
  EXPECT_EQ(log.records().size(), 1u);
  EXPECT_EQ(camera->detected_count, 0u);
  p.program.services.events = nullptr;
}

}  // namespace
}  // namespace korvane
