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
  camera->EditSettings([&](CameraSettings& s) {
    s.camera_name = "Door";
    s.use_camera_name = true;
    s.difference_threshold = 7;
    s.action_execute = true;
    s.execute_mode = ExecuteMode::kEachDetection;
    s.action_sound = true;
    s.sound_file = "bell.wav";
  });
  testing::GiveMask(*camera);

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
  camera->EditSettings([&](CameraSettings& s) {
    s.test_format = PictureFormat::kGrey8;
    s.difference_threshold = 5;
    s.lightswitch_percent = 50;
    s.lightswitch_skip = 0;
    s.max_difference_percent = 90;
  });
  camera->camera_open = true;
  auto test = [&](uint8_t level) {
    {
      MutexLock guard(camera->picture_lock());
      camera->mask.Edit().width = 32;
      camera->mask.Edit().height = 16;
      camera->mask.Edit().bytes.assign(32 * 16, 1);
      Picture& picture = camera->picture_test.Edit();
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
  camera->EditSettings([&](CameraSettings& s) { s.lightswitch_percent = 0; });
  test(0);  // above the maximum
  EXPECT_EQ(lines.size(), 1u);
  camera->EditSettings([&](CameraSettings& s) {
    s.action_protocol = true;
    s.protocol_each_test = true;
  });
  test(0);
  EXPECT_EQ(lines, (std::vector<std::string>{"light change", "above the maximum"}));
  EXPECT_EQ(log.records().size(), 1u);
  EXPECT_EQ(camera->detected_count, 0u);
  p.program.services.events = nullptr;
}

// A 32 x 16 picture, black with a block of `level` at x left..left+7, y 2..5 (top-left origin).
Picture Block(uint8_t level, int left = 4) {
  Picture picture;
  picture.width = 32;
  picture.height = 16;
  picture.pixels.assign(32 * 16 * 3, 0);
  for (int y = 2; y <= 5; ++y) {
    for (int x = left; x < left + 8; ++x) {
      for (int c = 0; c < 3; ++c) picture.pixels[((15 - y) * 32 + x) * 3 + c] = level;
    }
  }
  return picture;
}

// The test thread lends the detection's pictures to the event log's writer without copying
// them. Whatever the camera does next (a new picture, a new reference, a changed mask), the
// writer finds the area and thumbnail of the detection as it was tested.
TEST(CameraEvents, TheWriterSeesTheDetectionAsTestedWhileTheCameraMovesOn) {
  // Without a guard the pictures are lent; with one, the test's map of counted pixels.
  for (const bool guarded : {false, true}) {
    SCOPED_TRACE(guarded ? "guarded" : "not guarded");
    testing::TestProgram p;
    std::shared_ptr<QZ_IPcamera> camera = p.AddCamera();
    camera->EditSettings([&](CameraSettings& s) {
      s.reference_mode = ReferenceMode::kPreviousPicture;
      s.difference_threshold = 1;
    });
    // Never holds a detection back, but maps the test's change.
    if (guarded) camera->EditSettings([&](CameraSettings& s) { s.max_difference_percent = 100; });
    Picture arriving = Block(200);
    std::shared_ptr<ThumbnailSource> source;
    {
      MutexLock guard(camera->picture_lock());
      Mask mask;
      mask.width = 32;
      mask.height = 16;
      mask.bytes.assign(32 * 16, 1);
      camera->mask = mask;
      camera->test_is_current = true;
      camera->picture_reference = Block(0);
      std::swap(camera->picture_current.Replace(), arriving);
      camera->thumbnail_wanted = camera->area_wanted = true;
    }
    camera->TestPicture();
    ASSERT_TRUE(camera->TakeTestResult().detected);
    {
      MutexLock guard(camera->picture_lock());
      source = camera->detection_source;
      // The camera moves on, in each way it changes these pictures.
      arriving = Block(200, 20);
      std::swap(camera->picture_current.Replace(), arriving);
    }
    camera->SetMaskPixel(32 * 3 + 5, 0);
    camera->FlipMask();
    EXPECT_TRUE(camera->MaskFits(32, 16));  // a change to part of a lent mask keeps the rest
    camera->TestPicture();  // a new previous-picture reference, and another detection
    camera->ClearMask(32, 16);

    ASSERT_TRUE(source);
    CompleteThumbnailSource(*source);
    EXPECT_EQ(source->area.box.x, 4);
    EXPECT_EQ(source->area.box.y, 2);
    EXPECT_EQ(source->area.box.width, 8);
    EXPECT_EQ(source->area.box.height, 4);
    EXPECT_EQ(source->picture_width, 32);
    EXPECT_EQ(source->small.pixels, Block(200).pixels);
    // And the camera's own pictures are the new ones.
    MutexLock lock(camera->picture_lock());
    EXPECT_EQ(camera->picture_current->pixels, Block(200, 20).pixels);
    EXPECT_EQ(camera->picture_reference->pixels, Block(200, 20).pixels);
    EXPECT_EQ(camera->mask->bytes, std::vector<uint8_t>(32 * 16, 0));
  }
}

// A camera's detections closer than the gap are one event: each reports that event's id (its
// actions attach there), and only a new peak of the burst lends its pictures for the event's
// thumbnail. A pause as long as the gap, or a new detection run, starts a new event.
TEST(CameraEvents, DetectionsCloserThanTheGapAreOneEvent) {
  testing::TestProgram p;
  testing::RecordingEventLog log;
  p.program.services.events = &log;
  p.program.settings.events_gap_s = 60;
  p.QueueJobs();
  std::shared_ptr<QZ_IPcamera> camera = p.AddCamera();
  camera->camera_open = true;
  camera->EditSettings([&](CameraSettings& s) {
    s.difference_threshold = 1;
    s.detection_fast = true;
  });
  auto start = [&] {
    testing::GiveMask(*camera, 32, 16);
    camera->StartDetection();
    camera->EditSettings([&](CameraSettings& s) {
      s.preview_active = false;  // the test hands the pictures in, nothing is fetched
    });
    MutexLock guard(camera->picture_lock());
    camera->test_is_current = true;
  };
  // A picture changed in `columns` columns of 4 rows against the black start picture; the
  // event id the camera's actions then use.
  auto test = [&](int columns, uint32_t after_ms) {
    p.clock.AdvanceMs(after_ms);
    {
      MutexLock guard(camera->picture_lock());
      Picture& picture = camera->picture_current.Replace();
      picture = Block(0);
      for (int y = 2; y <= 5; ++y) {
        std::fill_n(picture.pixels.begin() + (15 - y) * 32 * 3, columns * 3, uint8_t{200});
      }
      camera->picture_ready = camera->picture_shown = true;
    }
    camera->Tick();  // starts the test
    p.jobs.RunAll();
    camera->Tick();  // hands its result over
    return camera->detection_event_id;
  };
  start();
  test(0, 0);  // the start picture
  const int64_t first = test(8, 1000);
  EXPECT_NE(first, 0);
  // A heartbeat takes its time at its start; a result it logged since is stamped a little later.
  EXPECT_EQ(BurstContinuedAt(*camera, camera->burst_last_ms - 5), first);
  EXPECT_EQ(test(4, 1000), first);
  EXPECT_EQ(test(16, 1000), first);       // the burst's new peak
  EXPECT_EQ(test(12, 59000), first);      // 59 s after the last one
  const int64_t second = test(4, 60000);  // the gap has passed
  camera->StopDetection();
  start();
  test(0, 1000);
  const int64_t third = test(4, 1000);  // a new run
  EXPECT_NE(second, first);
  EXPECT_NE(third, second);
  EXPECT_NE(third, first);

  struct Seen {
    int64_t continues;
    bool lent;
    float difference;
  };
  std::vector<Seen> seen;
  for (const EventRecord& record : log.records()) {
    if (record.kind != EventKind::kDetection) continue;
    seen.push_back(
        {record.continues, record.thumbnail != nullptr, static_cast<float>(record.difference)});
  }
  const float column = 100.0f * 4 / (32 * 16);
  const std::vector<Seen> expected = {{0, true, 8 * column},      {first, false, 4 * column},
                                      {first, true, 16 * column}, {first, false, 12 * column},
                                      {0, true, 4 * column},      {0, true, 4 * column}};
  EXPECT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < std::min(seen.size(), expected.size()); ++i) {
    EXPECT_EQ(seen[i].continues, expected[i].continues) << "detection " << i;
    EXPECT_EQ(seen[i].lent, expected[i].lent) << "detection " << i;
    EXPECT_FLOAT_EQ(seen[i].difference, expected[i].difference) << "detection " << i;
  }
  p.program.services.events = nullptr;
}

}  // namespace
}  // namespace korvane
