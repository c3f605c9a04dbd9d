// Video recording at camera level with the fake clock: starting and stopping by detection, by
// time and by test, the table of files being written, the caption, and the files judged by
// ffprobe and ffmpeg. The last test runs the whole heartbeat with the fetch and test threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/file_naming.h"
#include "actions/recording.h"
#include "core/camera.h"
#include "core/overlay_painter.h"
#include "dispatch/standard_detection_actions.h"
#include "media/avi_reader.h"
#include "media/jpeg_writer.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "tests/support/video_probe.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::DecodeVideo;
using testing::MaxPixelDifference;
using testing::ProbeVideo;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::TestPicture;
using testing::TestProgram;
using testing::WriteFileBytes;

constexpr int kWidth = 32, kHeight = 24;

void ExpectWellFormedVideo(const std::string& path, int width, int height, int fps, int repeat,
                           int pictures, bool mjpeg) {
  testing::AviExpectation expected;
  expected.width = width;
  expected.height = height;
  expected.fps = fps;
  expected.frames = pictures * repeat;
  expected.mjpeg = mjpeg;
  expected.pictures = pictures;
  expected.repeat = repeat;
  EXPECT_EQ(testing::AviLayoutFaults(path, expected), "") << path;
  const testing::DemuxedVideo demuxed = testing::GstreamerDemux(path);
  EXPECT_TRUE(demuxed.ok) << demuxed.messages;
  EXPECT_EQ(demuxed.width, width);
  EXPECT_EQ(demuxed.height, height);
  EXPECT_EQ(demuxed.framerate, std::to_string(fps) + "/1");
  EXPECT_EQ(demuxed.pts_ns.size(), static_cast<size_t>(pictures));
  for (size_t k = 0; k < demuxed.pts_ns.size(); ++k) {
    EXPECT_NEAR(static_cast<double>(demuxed.pts_ns[k]), 1e9 * k * repeat / fps, 1.0) << k;
  }
}

class RecordingTest : public ::testing::Test {
 protected:
  RecordingTest() {
    p.program.program_folder = dir.path() + "/";
    p.program.settings.codec_chosen = true;
    p.program.codec_choice = CodecChoice{VideoCodec::kUncompressed, 90};
  }
  // A detecting camera with the video action whose motion video is "<name>.avi".
  std::shared_ptr<QZ_IPcamera> Camera(const std::string& name) {
    auto camera = p.AddCamera();
    camera->EditSettings([&](CameraSettings& s) {
      s.action_record = true;
      s.record_name_mode = NameMode::kUserText;
      s.record_user_text = name;
      s.video_name_mode = NameMode::kUserText;
      s.video_user_text = name + "_manual";
      s.video_fps = 10;
      s.video_frame_repeat = 2;
      s.detection_active = true;
    });
    Show(*camera, 0);
    return camera;
  }
  void Show(QZ_IPcamera& camera, int k) {
    MutexLock guard(camera.picture_lock());
    camera.picture_current = TestPicture(kWidth, kHeight, k);
  }
  // One processed picture per second, as the heartbeat hands them to the recorder.
  void NextSecond(QZ_IPcamera& camera, int k) {
    p.clock.AdvanceMs(1000);
    Show(camera, k);
    RecordNextFrame(camera);
    CheckRecordingTime(camera);
  }
  int PicturesIn(const std::string& path) {
    AviReader reader;
    if (!reader.Open(path)) return -1;
    int pictures = 0;
    for (const AviFrameEntry& frame : reader.frames()) pictures += frame.size > 0 ? 1 : 0;
    return pictures;
  }
  // The fixed-layout checker and GStreamer's demuxer on a finished video of this fixture's
  // cameras (10 frames per second, each picture held for 2 frame periods).
  void ExpectWellFormed(const std::string& path, int pictures, bool mjpeg = false) {
    ExpectWellFormedVideo(path, kWidth, kHeight, 10, 2, pictures, mjpeg);
  }
  std::vector<std::string> OpenNames() {
    std::vector<std::string> names;
    for (const std::string& name : p.program.video_files_open) {
      if (!name.empty()) names.push_back(name);
    }
    return names;
  }

  TempDir dir;
  TestProgram p;
};

TEST_F(RecordingTest, ModeZeroStopsAfterRecordSecondsDespiteFurtherDetections) {
  auto camera = Camera("cam");
  camera->EditSettings([&](CameraSettings& s) {
    s.record_mode = RecordMode::kForSeconds;
    s.record_seconds = 5;
    s.record_add_number = true;
  });
  VideoActionOnDetection(*camera);
  ASSERT_TRUE(IsRecording(*camera));
  const std::string path = dir.File("cam_0.avi");
  EXPECT_EQ(camera->current_avi_name, path);
  EXPECT_EQ(camera->settings().record_number, 1);
  const uint32_t started = camera->t_record_start;
  int k = 1;
  for (; k <= 4; ++k) {
    NextSecond(*camera, k);
    // The camera offers the detection only while no video runs; even if offered, nothing
    // restarts, nothing is extended and the counter stays.
    VideoActionOnDetection(*camera);
    ASSERT_TRUE(IsRecording(*camera)) << k;
  }
  EXPECT_EQ(camera->t_record_start, started);
  EXPECT_EQ(camera->settings().record_number, 1);
  NextSecond(*camera, k);  // 5 s after the first frame
  EXPECT_FALSE(IsRecording(*camera));
  EXPECT_TRUE(OpenNames().empty());
  // Pictures 0..5: the stop comes after the frame of second 5 was written.
  EXPECT_EQ(PicturesIn(path), 6);
  const testing::DecodedVideo video = DecodeVideo(path, kWidth, kHeight);
  ASSERT_TRUE(video.ok);
  ASSERT_EQ(video.pictures.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(video.positions[i], 2 * i);
    EXPECT_EQ(MaxPixelDifference(video.pictures[i], TestPicture(kWidth, kHeight, i)), 0);
  }
  EXPECT_EQ(ProbeVideo(path)["r_frame_rate"], "10/1");
  ExpectWellFormed(path, 6);
  // The next detection starts the next video.
  VideoActionOnDetection(*camera);
  EXPECT_EQ(camera->current_avi_name, dir.File("cam_1.avi"));
  EXPECT_TRUE(IsRecording(*camera));
}

TEST_F(RecordingTest, ModeOneStopsAtTheFirstTestWithoutMotionOnly) {
  StandardDetectionActions actions;
  p.program.services.actions = &actions;
  auto camera = Camera("cam");
  for (int mode : {0, 1}) {
    camera->EditSettings([&](CameraSettings& s) { s.record_mode = static_cast<RecordMode>(mode); });
    VideoActionOnDetection(*camera);
    ASSERT_TRUE(IsRecording(*camera));
    NextSecond(*camera, 1);
    camera->OnMotionTested();
    EXPECT_EQ(IsRecording(*camera), mode == 0) << "mode " << mode;
    StopRecording(*camera);
  }
  // Mode 1 has no time limit.
  camera->EditSettings([&](CameraSettings& s) {
    s.record_mode = RecordMode::kUntilNoMotion;
    s.record_seconds = 1;
  });
  VideoActionOnDetection(*camera);
  for (int k = 0; k < 5; ++k) NextSecond(*camera, k);
  EXPECT_TRUE(IsRecording(*camera));
}

TEST_F(RecordingTest, CaptionAlternatesWithEveryRecordedPictureAndIsPutBack) {
  auto camera = Camera("cam");
  camera->EditSettings([&](CameraSettings& s) {
    s.use_camera_name = true;
    s.camera_name = "Door";
  });
  ASSERT_TRUE(StartRecording(*camera));
  for (int k = 1; k <= 3; ++k) RecordNextFrame(*camera);
  StopRecording(*camera);
  const std::vector<std::string>& titles = p.HostOf(*camera)->titles;
  ASSERT_GE(titles.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(titles.end() - 4, titles.end()),
            (std::vector<std::string>{"< REC > Door", "< === > Door", "< REC > Door", "Door"}));
}

TEST_F(RecordingTest, TableOfTwentyNamesKeepsASecondCameraOffTheSameFile) {
  auto first = Camera("shared");
  auto second = Camera("shared");
  Show(*second, 7);
  ASSERT_TRUE(StartRecording(*first));
  EXPECT_FALSE(StartRecording(*second));
  EXPECT_FALSE(IsRecording(*second));
  RecordNextFrame(*first);
  RecordNextFrame(*second);  // not recording: nothing
  StopRecording(*first);
  EXPECT_EQ(PicturesIn(dir.File("shared.avi")), 2);

  // Twenty names fill the table; the 21st camera records but its name is not entered.
  std::vector<std::shared_ptr<QZ_IPcamera>> cameras;
  for (int i = 0; i < 21; ++i) {
    cameras.push_back(Camera("cam" + std::to_string(i)));
    ASSERT_TRUE(StartRecording(*cameras.back())) << i;
  }
  std::vector<std::string> names = OpenNames();
  ASSERT_EQ(names.size(), 20u);
  EXPECT_EQ(std::count(names.begin(), names.end(), dir.File("cam20.avi")), 0);
  EXPECT_TRUE(IsRecording(*cameras[20]));
  // A freed entry is taken again.
  StopRecording(*cameras[3]);
  auto late = Camera("late");
  ASSERT_TRUE(StartRecording(*late));
  names = OpenNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), dir.File("late.avi")), 1);
  for (auto& camera : cameras) StopRecording(*camera);
  StopRecording(*late);
  EXPECT_TRUE(OpenNames().empty());
}

TEST_F(RecordingTest, NamesAndAppendFollowWhetherDetectionRuns) {
  auto camera = Camera("cam");
  camera->EditSettings([&](CameraSettings& s) {
    s.detection_active = false;
    s.video_append = true;
  });
  ASSERT_TRUE(StartRecording(*camera));
  EXPECT_EQ(camera->current_avi_name, dir.File("cam_manual.avi"));
  StopRecording(*camera);
  Show(*camera, 1);
  ASSERT_TRUE(StartRecording(*camera));  // appended by video_append
  StopRecording(*camera);
  EXPECT_EQ(PicturesIn(dir.File("cam_manual.avi")), 2);
  ExpectWellFormed(dir.File("cam_manual.avi"), 2);  // continued in place

  camera->EditSettings([&](CameraSettings& s) {
    s.detection_active = true;
    s.record_append = false;
  });
  ASSERT_TRUE(StartRecording(*camera));
  EXPECT_EQ(camera->current_avi_name, dir.File("cam.avi"));
  StopRecording(*camera);
  ASSERT_TRUE(StartRecording(*camera));  // overwritten: record_append is off
  StopRecording(*camera);
  EXPECT_EQ(PicturesIn(dir.File("cam.avi")), 1);
  ExpectWellFormed(dir.File("cam.avi"), 1);
}

TEST_F(RecordingTest, FailedStartDeletesOnlyAFileItCreated) {
  auto camera = Camera("cam");
  // No codec chosen and the dialog cancelled: no recording, no file.
  p.program.settings.codec_chosen = false;
  p.codec_chooser.confirm = false;
  EXPECT_FALSE(StartRecording(*camera));
  EXPECT_FALSE(IsRecording(*camera));
  EXPECT_FALSE(std::filesystem::exists(dir.File("cam.avi")));
  EXPECT_EQ(p.codec_chooser.asked, 1);
  // A detection never asks: Motion JPEG.
  VideoActionOnDetection(*camera);
  EXPECT_TRUE(IsRecording(*camera));
  EXPECT_EQ(p.codec_chooser.asked, 1);
  StopRecording(*camera);
  EXPECT_EQ(ProbeVideo(dir.File("cam.avi"))["codec_name"], "mjpeg");
  ExpectWellFormed(dir.File("cam.avi"), 1, true);

  // Appending to something that is no video fails, and the file stays.
  WriteFileBytes(dir.File("cam.avi"), "keep me");
  camera->EditSettings([&](CameraSettings& s) { s.record_append = true; });
  EXPECT_FALSE(StartRecording(*camera));
  EXPECT_EQ(ReadFileBytes(dir.File("cam.avi")), "keep me");
  EXPECT_TRUE(OpenNames().empty());
}

// A manual recording appended to a video of another frame size records into "name1.avi" beside
// it; that is the name the recording holds in the table while it runs.
TEST_F(RecordingTest, AppendToAVideoOfAnotherSizeRecordsBesideIt) {
  auto camera = Camera("cam");
  camera->EditSettings([&](CameraSettings& s) { s.detection_active = false; });
  const std::string old_video = dir.File("cam_manual.avi");
  {
    CAVIFile old(p.program);
    old.Setup(old_video, 10, 2, false);
    ASSERT_TRUE(old.WriteFrame(TestPicture(128, 96, 5)));
    old.Release();
  }
  const std::string old_bytes = ReadFileBytes(old_video);
  camera->EditSettings([&](CameraSettings& s) { s.video_append = true; });
  ASSERT_TRUE(StartRecording(*camera));
  EXPECT_EQ(camera->current_avi_name, dir.File("cam_manual1.avi"));
  EXPECT_EQ(OpenNames(), std::vector<std::string>{dir.File("cam_manual1.avi")});
  NextSecond(*camera, 1);
  StopRecording(*camera);
  EXPECT_TRUE(OpenNames().empty());
  EXPECT_EQ(ReadFileBytes(old_video), old_bytes);
  auto facts = ProbeVideo(dir.File("cam_manual1.avi"));
  EXPECT_EQ(facts["width"], std::to_string(kWidth));
  EXPECT_EQ(facts["height"], std::to_string(kHeight));
  EXPECT_EQ(PicturesIn(dir.File("cam_manual1.avi")), 2);
}

TEST_F(RecordingTest, FreeSpaceGuardRefusesButTheCounterMovesOn) {
  auto camera = Camera("cam");
  camera->EditSettings([&](CameraSettings& s) {
    s.record_space_guard = true;
    s.record_min_free_kb = 4000;
    s.record_add_number = true;
    s.record_limit_number = true;
    s.record_max_number = 1;
  });
  p.disk.free_bytes = 1000 * 1024;
  VideoActionOnDetection(*camera);
  EXPECT_FALSE(IsRecording(*camera));
  EXPECT_EQ(camera->settings().record_number, 1);
  VideoActionOnDetection(*camera);
  EXPECT_EQ(camera->settings().record_number, 0);  // past the maximum: back to 0
  p.disk.free_bytes = 8000 * 1024;
  VideoActionOnDetection(*camera);
  EXPECT_TRUE(IsRecording(*camera));
  EXPECT_EQ(camera->current_avi_name, dir.File("cam_0.avi"));
}

TEST_F(RecordingTest, MissingPictureStopsAndNoPictureNeverStarts) {
  auto camera = Camera("cam");
  {
    MutexLock guard(camera->picture_lock());
    camera->picture_current.Replace().Clear();
  }
  EXPECT_FALSE(StartRecording(*camera));
  Show(*camera, 0);
  ASSERT_TRUE(StartRecording(*camera));
  {
    MutexLock guard(camera->picture_lock());
    camera->picture_current.Replace().Clear();
  }
  RecordNextFrame(*camera);
  EXPECT_FALSE(IsRecording(*camera));
  EXPECT_EQ(PicturesIn(dir.File("cam.avi")), 1);
  ExpectWellFormed(dir.File("cam.avi"), 1);
}

// Paints the top-left pixel white, and notes whether the AVI lock was held while painting.
class MarkingOverlay : public OverlayPainter {
 public:
  explicit MarkingOverlay(ProgramState& program) : program_(program) {}
  void Draw(Picture& picture, const CameraSettings&, const CalendarTime&) override {
    uint8_t* top_left =
        &picture.pixels[(static_cast<size_t>(picture.height) - 1) * picture.width * 3];
    top_left[0] = top_left[1] = top_left[2] = 255;
    std::thread probe([this] {
      avi_lock_held = !program_.avi_mutex.try_lock();
      if (!avi_lock_held) program_.avi_mutex.unlock();
    });
    probe.join();
    ++draws;
  }
  int draws = 0;
  bool avi_lock_held = false;

 private:
  ProgramState& program_;
};

TEST_F(RecordingTest, FramesAreStampedWithTheOverlayWhenCapturePicturesAre) {
  MarkingOverlay overlay(p.program);
  p.program.services.overlay = &overlay;
  auto camera = Camera("cam");
  camera->EditSettings([&](CameraSettings& s) { s.overlay_show_text = true; });
  for (bool stamp : {false, true}) {
    camera->EditSettings([&](CameraSettings& s) { s.overlay_in_capture = stamp; });
    ASSERT_TRUE(StartRecording(*camera));
    StopRecording(*camera);
    const testing::DecodedVideo video = DecodeVideo(dir.File("cam.avi"), kWidth, kHeight);
    ASSERT_EQ(video.pictures.size(), 1u);
    const Picture& frame = video.pictures[0];
    const uint8_t* top_left = &frame.pixels[(kHeight - 1) * kWidth * 3];
    EXPECT_EQ(top_left[0] == 255 && top_left[1] == 255 && top_left[2] == 255, stamp);
  }
  EXPECT_EQ(overlay.draws, 1);
  EXPECT_TRUE(overlay.avi_lock_held);
  // The camera's own picture is never stamped.
  MutexLock guard(camera->picture_lock());
  EXPECT_EQ(MaxPixelDifference(camera->picture_current, TestPicture(kWidth, kHeight, 0)), 0);
}

TEST_F(RecordingTest, PicturesBeforeThatDoNotDecodeOrDoNotFitAreLeftOut) {
  auto camera = Camera("cam");
  camera->EditSettings([&](CameraSettings& s) { s.pre_pictures = 4; });
  // Kept before the current picture 0 (number 6): 1, bytes that are no picture, a picture of
  // another size, 2, 3.
  const auto kept = [&](uint64_t sequence, std::vector<uint8_t> bytes) {
    RingPicture picture;
    picture.sequence = sequence;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    camera->pre_ring.Add(std::move(picture), 5);
  };
  const auto jpeg = [](const Picture& picture) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(EncodeJpeg(picture, 100, false, bytes));
    return bytes;
  };
  kept(1, jpeg(TestPicture(kWidth, kHeight, 1)));
  kept(2, std::vector<uint8_t>(500, 0xFF));
  kept(3, jpeg(TestPicture(kWidth * 2, kHeight, 9)));
  kept(4, jpeg(TestPicture(kWidth, kHeight, 2)));
  kept(5, jpeg(TestPicture(kWidth, kHeight, 3)));
  kept(6, jpeg(TestPicture(kWidth, kHeight, 0)));
  camera->current_sequence = 6;
  VideoActionOnDetection(*camera);
  ASSERT_TRUE(IsRecording(*camera));
  StopRecording(*camera);
  // The last four before the current one, less the two that are no pictures of its size, then
  // the current one.
  const testing::DecodedVideo video = DecodeVideo(dir.File("cam.avi"), kWidth, kHeight);
  ASSERT_TRUE(video.ok);
  ASSERT_EQ(video.pictures.size(), 3u);
  const int shown[] = {2, 3, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(video.positions[i], 2 * i);
    EXPECT_LE(MaxPixelDifference(video.pictures[i], TestPicture(kWidth, kHeight, shown[i])), 8)
        << i;
  }
  ExpectWellFormed(dir.File("cam.avi"), 3);
}

TEST_F(RecordingTest, WithNoPicturesBeforeTheVideoIsTheOneWrittenFromItsOwnPictures) {
  auto camera = Camera("cam");
  // Kept pictures left from before the setting went to 0 are not used.
  RingPicture kept;
  kept.sequence = 1;
  kept.width = kWidth;
  kept.height = kHeight;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(EncodeJpeg(TestPicture(kWidth, kHeight, 5), 90, false, bytes));
  kept.bytes = std::make_shared<const std::vector<uint8_t>>(bytes);
  camera->pre_ring.Add(kept, 3);
  camera->current_sequence = 2;
  camera->EditSettings([&](CameraSettings& s) { s.pre_pictures = 0; });
  VideoActionOnDetection(*camera);
  ASSERT_TRUE(IsRecording(*camera));
  for (int k = 1; k <= 3; ++k) NextSecond(*camera, k);
  StopRecording(*camera);
  // The same pictures straight through the writer, as recordings were made before pictures
  // were kept: byte for byte the same file.
  CAVIFile direct(p.program);
  direct.Setup(dir.File("direct.avi"), camera->settings().video_fps,
               camera->settings().video_frame_repeat, false);
  for (int k = 0; k <= 3; ++k) ASSERT_TRUE(direct.WriteFrame(TestPicture(kWidth, kHeight, k)));
  direct.Release();
  EXPECT_TRUE(ReadFileBytes(dir.File("cam.avi")) == ReadFileBytes(dir.File("direct.avi")));
}

TEST(RecordingHeartbeat, DetectionsOnTheTickRecordTimedVideosOfTheFetchedPictures) {
  TempDir dir;
  TestProgram p;
  StandardDetectionActions actions;  // only the video action is switched on
  p.program.services.actions = &actions;
  p.program.program_folder = dir.path() + "/";
  auto camera = p.AddCamera();
  camera->EditSettings([&](CameraSettings& s) {
    s.preview_interval_s = 1;
    s.detection_interval_s = 1;
    s.test_format = PictureFormat::kGrey8;
    s.difference_threshold = 1;
    s.reference_mode =
        ReferenceMode::kPreviousPicture;  // against the previous picture: every change detects
    s.action_record = true;
    s.record_mode = RecordMode::kForSeconds;
    s.record_seconds = 3;
    s.record_name_mode = NameMode::kUserText;
    s.record_user_text = "door";
    s.record_add_number = true;
    s.video_fps = 5;
    s.video_frame_repeat = 3;
  });
  camera->ClearMask(80, 60);
  for (int i = 0; i < 80 * 60; ++i) camera->SetMaskPixel(i, 1);
  ASSERT_TRUE(camera->SaveMask());
  const std::vector<uint8_t> dark = testing::MakeJpeg(80, 60, 20, 20, 20);
  const std::vector<uint8_t> bright = testing::MakeJpeg(80, 60, 230, 230, 230);
  p.http.SetDefault(true, dark);
  camera->StartDetection();
  const auto settle = [&] {
    return testing::WaitUntil([&] {
      MutexLock guard(camera->picture_lock());
      return camera->FetchesRunning() == 0 && !camera->TestBusy();
    });
  };
  for (int second = 0; second < 14; ++second) {
    p.http.SetDefault(true, second % 2 ? bright : dark);
    for (int tick = 0; tick < 3; ++tick) {
      p.TickAll(tick == 0 ? 1000 : 0);
      ASSERT_TRUE(settle());
    }
  }
  camera->StopDetection();
  EXPECT_FALSE(IsRecording(*camera));
  // A video per record_seconds: every one but the last (cut by the detection stop) ends by
  // time, holding one picture per second (the check may come before that second's picture).
  ASSERT_GE(camera->settings().record_number, 3);
  for (int n = 0; n < camera->settings().record_number; ++n) {
    const bool last = n == camera->settings().record_number - 1;
    const std::string path = dir.File("door_" + std::to_string(n) + ".avi");
    SCOPED_TRACE(path);
    auto facts = ProbeVideo(path);
    EXPECT_EQ(facts["codec_name"], "mjpeg");  // a detection never asks: Motion JPEG
    EXPECT_EQ(facts["r_frame_rate"], "5/1");
    const testing::DecodedVideo video = DecodeVideo(path, 80, 60);
    EXPECT_TRUE(video.ok);
    ASSERT_GE(video.pictures.size(), last ? 1u : 3u);
    EXPECT_LE(video.pictures.size(), 4u);
    EXPECT_EQ(facts["nb_frames"], std::to_string(video.pictures.size() * 3));
    ExpectWellFormedVideo(path, 80, 60, 5, 3, static_cast<int>(video.pictures.size()), true);
    for (const Picture& picture : video.pictures) {
      const int level = picture.pixels[0];
      EXPECT_TRUE(std::abs(level - 20) <= 6 || std::abs(level - 230) <= 6) << level;
    }
  }
  EXPECT_TRUE(std::all_of(p.program.video_files_open.begin(), p.program.video_files_open.end(),
                          [](const std::string& name) { return name.empty(); }));
}

}  // namespace
}  // namespace korvane
