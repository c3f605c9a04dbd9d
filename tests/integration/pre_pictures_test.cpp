// Pictures before a detection, on a camera that fetches from the demo camera through the real
// detection actions: the detection video begins with them (judged by ffprobe and ffmpeg, the
// served pictures by PIL), stamped with the times they arrived.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actions/recording.h"
#include "core/overlay_painter.h"
#include "media/jpeg_writer.h"
#include "tests/support/detecting_camera.h"
#include "tests/support/pil_images.h"
#include "tests/support/test_support.h"
#include "tests/support/video_probe.h"

namespace korvane {
namespace {

using testing::DecodeVideo;
using testing::DetectingCamera;
using testing::TempDir;

constexpr int kWidth = 80, kHeight = 60;
constexpr int kRepeat = 3;

// A dark picture with a light block whose place tells picture k apart: 2 % of the picture
// changes, far below the detection threshold, so only the bright picture is a detection.
std::vector<uint8_t> Marked(int k) {
  Picture picture;
  picture.width = kWidth;
  picture.height = kHeight;
  picture.bits = 24;
  picture.pixels.assign(kWidth * kHeight * 3, 10);
  for (int y = 25; y < 35; ++y) {
    for (int x = 6 * k; x < 6 * k + 10; ++x) {
      uint8_t* pixel = &picture.pixels[(y * kWidth + x) * 3];
      pixel[0] = 60;
      pixel[1] = 120;
      pixel[2] = 200;
    }
  }
  std::vector<uint8_t> jpeg;
  EXPECT_TRUE(EncodeJpeg(picture, 90, false, jpeg));
  return jpeg;
}

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> Flat(uint8_t level) {
  return testing::MakeJpeg(kWidth, kHeight, level, level, level);
}

// A PIL picture (top row first, RGB) in the camera's layout (bottom row first, BGR).
Picture FromPil(const testing::PilImage& image) {
  Picture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.bits = 24;
  picture.pixels.resize(image.data.size());
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* from = &image.data[(y * image.width + x) * 3];
      uint8_t* to = &picture.pixels[((image.height - 1 - y) * image.width + x) * 3];
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }
  return picture;
}

double MeanDifference(const Picture& a, const Picture& b) {
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
  return sum / static_cast<double>(a.pixels.size());
}

std::string TimeText(const CalendarTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

// Notes the time each stamp is drawn for, and leaves the pixels alone.
class TimeNotingOverlay : public OverlayPainter {
 public:
  void Draw(Picture&, const CameraSettings&, const CalendarTime& now) override {
    std::lock_guard<std::mutex> guard(mutex);
    times.push_back(TimeText(now));
  }
  std::mutex mutex;
  std::vector<std::string> times;
};

class PrePicturesTest : public ::testing::Test {
 protected:
  PrePicturesTest() {
    p.program.program_folder = dir.path() + "/";
    p.program.services.overlay = &overlay;
    cam = std::make_unique<DetectingCamera>(p, KORVANE_TESTCAM_PATH, dir.path());
    QZ_IPcamera& c = *cam->camera;
    c.difference_threshold = 20;
    c.action_record = true;
    c.record_name_mode = NameMode::kUserText;
    c.record_user_text = "door";
    c.video_fps = 5;
    c.video_frame_repeat = kRepeat;
    c.overlay_show_time = true;
    c.overlay_in_capture = true;
    for (int k = 1; k <= 7; ++k) {
      served.push_back(dir.File("served_" + std::to_string(k) + ".jpg"));
      testing::WriteFileBytes(served.back(), Text(Marked(k)));
    }
    for (uint8_t level : {250, 10}) {
      served.push_back(dir.File("served_" + std::to_string(level) + ".jpg"));
      testing::WriteFileBytes(served.back(), std::string(Flat(level).begin(), Flat(level).end()));
    }
    for (const testing::PilImage& image : testing::ReadWithPil(served)) {
      served_pictures.push_back(FromPil(image));
    }
  }

  // Pictures 1..7, then the bright detection, then dark ones until the video ended. Returns the
  // times the pictures 1..7 arrived at (the heartbeat after each was served takes it over).
  std::vector<std::string> Event() {
    std::vector<std::string> arrived;
    for (int k = 1; k <= 8; ++k) {
      EXPECT_TRUE(cam->Serve(k <= 7 ? Marked(k) : Flat(250), 1));
      if (k > 1) arrived.push_back(TimeText(p.clock.LocalNow()));
    }
    EXPECT_TRUE(cam->Show(false));
    EXPECT_TRUE(cam->Show(false));
    EXPECT_TRUE(cam->Show(false));
    return arrived;
  }

  // Which served picture (1..7, 8 = bright, 9 = dark, 0 = none) a frame is, within JPEG's
  // tolerance.
  int Identify(const Picture& frame) {
    int best = 0;
    double best_difference = 4.0;
    for (size_t i = 0; i < served_pictures.size(); ++i) {
      const double difference = MeanDifference(frame, served_pictures[i]);
      if (difference < best_difference) {
        best_difference = difference;
        best = static_cast<int>(i) + 1;
      }
    }
    return best;
  }

  TempDir dir;
  testing::TestProgram p;
  TimeNotingOverlay overlay;
  std::unique_ptr<DetectingCamera> cam;
  std::vector<std::string> served;
  std::vector<Picture> served_pictures;
};

TEST_F(PrePicturesTest, DetectionVideoBeginsWithThePicturesBeforeAtTheirOwnTimes) {
  ASSERT_TRUE(cam->running());
  const struct {
    const char* name;
    RecordMode mode;
    bool append;
  } cases[] = {
      {"for seconds, a video per detection", RecordMode::kForSeconds, false},
      {"until no motion, appended", RecordMode::kUntilNoMotion, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QZ_IPcamera& camera = *cam->camera;
    camera.record_mode = c.mode;
    camera.record_seconds = 2;
    camera.record_append = c.append;
    camera.record_add_number = !c.append;
    camera.record_number = 0;
    camera.pre_pictures = 5;
    cam->Start();
    ASSERT_TRUE(cam->Show(false));  // the reference
    std::vector<std::vector<std::string>> arrived;
    std::vector<size_t> first_draw;
    for (int event = 0; event < 2; ++event) {
      {
        std::lock_guard<std::mutex> guard(overlay.mutex);
        first_draw.push_back(overlay.times.size());
      }
      arrived.push_back(Event());
      ASSERT_FALSE(camera.recording_active);
    }
    EXPECT_EQ(cam->Stop(), 2u);

    const std::vector<std::string> files =
        c.append ? std::vector<std::string>{dir.File("door.avi")}
                 : std::vector<std::string>{dir.File("door_0.avi"), dir.File("door_1.avi")};
    std::vector<int> seen;
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      const testing::DecodedVideo video = DecodeVideo(file, kWidth, kHeight);
      ASSERT_TRUE(video.ok);
      EXPECT_EQ(video.stream.at("nb_frames"), std::to_string(video.pictures.size() * kRepeat));
      for (size_t i = 0; i < video.pictures.size(); ++i) {
        // Every picture in its own slot, one after the other.
        EXPECT_EQ(video.positions[i], static_cast<int64_t>(i) * kRepeat) << i;
        seen.push_back(Identify(video.pictures[i]));
      }
      std::filesystem::remove(file);
    }
    // Each event's video: pictures 3..7 before the bright detection picture, then dark ones.
    const std::vector<int> event_start = {3, 4, 5, 6, 7, 8};
    ASSERT_GE(seen.size(), 12u);
    EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 6), event_start);
    const auto second = std::find(seen.begin() + 6, seen.end(), 3);
    ASSERT_NE(second, seen.end());
    ASSERT_GE(seen.end() - second, 6);
    EXPECT_EQ(std::vector<int>(second, second + 6), event_start);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 8), 2);

    // The stamps of pictures 3..7 carry the times they arrived at, not the detection's.
    std::lock_guard<std::mutex> guard(overlay.mutex);
    for (int event = 0; event < 2; ++event) {
      ASSERT_GE(overlay.times.size(), first_draw[event] + 6);
      const std::vector<std::string> stamped(overlay.times.begin() + first_draw[event],
                                             overlay.times.begin() + first_draw[event] + 5);
      EXPECT_EQ(stamped,
                std::vector<std::string>(arrived[event].begin() + 2, arrived[event].end()));
      EXPECT_NE(overlay.times[first_draw[event] + 5], arrived[event].back());
    }
  }
}

}  // namespace
}  // namespace korvane
