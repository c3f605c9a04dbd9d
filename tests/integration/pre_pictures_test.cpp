// Pictures before a detection, on a camera that fetches from the demo camera through the real
// detection actions: the detection video begins with them (judged by ffprobe and ffmpeg, the
// served pictures by PIL), the picture action saves them and the e-mail action attaches them
// (the mail at aiosmtpd read by Python's email), each stamped with the time it arrived.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "actions/file_naming.h"
#include "actions/recording.h"
#include "core/overlay_painter.h"
#include "events/sqlite_event_log.h"
#include "mail/list_file.h"
#include "media/jpeg_writer.h"
#include "platform/tcp_stream.h"
#include "tests/support/detecting_camera.h"
#include "tests/support/pil_images.h"
#include "tests/support/run_tool.h"
#include "tests/support/smtp_test_server.h"
#include "tests/support/test_support.h"
#include "tests/support/video_probe.h"
#include "tests/support/wait.h"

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

// The stamp's corner: the top left 8 x 8 pixels.
bool InStamp(int x, int y_from_bottom) { return x < 8 && y_from_bottom >= kHeight - 8; }

// Outside the stamp.
double MeanDifference(const Picture& a, const Picture& b) {
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 1e9;
  double sum = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (InStamp(x, y)) continue;
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * a.width + x) * 3 + c;
        sum += std::abs(a.pixels[i] - b.pixels[i]);
      }
    }
  }
  return sum / static_cast<double>(a.pixels.size());
}

// The stamp's grey level for a time, and the second (modulo 50) a level stands for.
uint8_t StampLevel(const CalendarTime& t) { return static_cast<uint8_t>(20 + (t.second % 50) * 4); }
int StampedSecond(const Picture& picture) {
  const uint8_t* corner = &picture.pixels[((kHeight - 4) * kWidth + 4) * 3];
  return (corner[1] - 20 + 2) / 4;
}

std::string TimeText(const CalendarTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

// Notes the time of each stamp and paints the stamp's corner in a grey that tells its second.
class TimeNotingOverlay : public OverlayPainter {
 public:
  void Draw(Picture& picture, const CameraSettings&, const CalendarTime& now) override {
    for (int y = kHeight - 8; y < kHeight; ++y) {
      for (int x = 0; x < 8; ++x) {
        uint8_t* pixel = &picture.pixels[(y * kWidth + x) * 3];
        pixel[0] = pixel[1] = pixel[2] = StampLevel(now);
      }
    }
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
    c.EditSettings([&](CameraSettings& s) {
      s.difference_threshold = 20;
      s.action_record = true;
      s.record_name_mode = NameMode::kUserText;
      s.record_user_text = "door";
      s.video_fps = 5;
      s.video_frame_repeat = kRepeat;
      s.overlay_show_time = true;
      s.overlay_in_capture = true;
    });
    for (int k = 1; k <= 7; ++k) {
      served.push_back(dir.File("served_" + std::to_string(k) + ".jpg"));
      testing::WriteFileBytes(served.back(), Text(Marked(k)));
    }
    for (uint8_t level : {250, 10}) {
      served.push_back(dir.File("served_" + std::to_string(level) + ".jpg"));
      testing::WriteFileBytes(served.back(), Text(Flat(level)));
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

  // Serves `picture` for one heartbeat, which takes over the picture served before; the time
  // it was taken over at is noted.
  void Tick(const std::vector<uint8_t>& picture) {
    ASSERT_TRUE(cam->Serve(picture, 1));
    taken_at.push_back(p.clock.LocalNow());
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
  std::unique_ptr<SqliteEventLog> events;  // outlives the camera, which may log as it ends
  std::unique_ptr<DetectingCamera> cam;
  std::vector<std::string> served;
  std::vector<Picture> served_pictures;
  std::vector<CalendarTime> taken_at;
};

// Saves the attachments of a mail as part_<n> in a folder and prints their file names.
constexpr const char* kMailParts = R"PY(
import email, email.policy, os, sys
with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)
n = 0
for part in msg.iter_attachments():
    n += 1
    with open(os.path.join(sys.argv[2], "part_%d" % n), "wb") as out:
        out.write(part.get_payload(decode=True))
    print(part.get_filename())
print("defects", len(msg.defects))
)PY";

// The files events.db records as Korvane's, in name order, each with the number (1, 2, ...) of
// the detection it belongs to.
constexpr const char* kWrittenFiles = R"PY(
import os, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
detections = [r[0] for r in db.execute("SELECT id FROM events WHERE kind = 'detection' ORDER BY id")]
for path, detection in db.execute("SELECT path, detection_id FROM files ORDER BY path"):
    print(os.path.basename(path), detections.index(detection) + 1 if detection in detections else 0)
)PY";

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
    camera.EditSettings([&](CameraSettings& s) {
      s.record_mode = c.mode;
      s.record_seconds = 2;
      s.record_append = c.append;
      s.record_add_number = !c.append;
      s.record_number = 0;
      s.pre_pictures = 5;
    });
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

TEST_F(PrePicturesTest, PicturesBeforeAreSavedOnceAndMailedWithTheirOwnTimes) {
  ASSERT_TRUE(cam->running());
  testing::SmtpTestServer smtp;
  ASSERT_TRUE(smtp.running());
  PosixTcpStreamFactory tcp(10000);
  p.program.services.tcp = &tcp;
  QZ_IPcamera& camera = *cam->camera;
  camera.EditSettings([&](CameraSettings& s) {
    s.action_record = false;
    s.pre_pictures = 5;
    s.pre_pictures_save = true;
    s.pre_pictures_mail = true;
    s.post_pictures = 2;
    s.action_picture = true;
    s.picture_folder = "pictures/";
  });
  std::filesystem::create_directory(dir.File("pictures"));
  camera.EditSettings([&](CameraSettings& s) {
    s.picture_name_mode = NameMode::kUserText;
    s.picture_user_text = "door";
    s.picture_add_time = true;
    s.overlay_time_format = 1;
    s.picture_add_number = true;
    s.picture_zero_pad = true;
    s.picture_zero_width = 3;
    s.action_email = true;
    s.smtp_host = smtp.HostAndPort();
    s.email_address_file = "address.dat";
  });
  EXPECT_TRUE(SaveListBox({"guard@korvane.test"}, dir.File("address.dat")).ok());
  camera.EditSettings([&](CameraSettings& s) { s.email_attach_detection_picture = true; });
  // Each detection an event of its own, so that its files can be told from the other's.
  p.program.settings.events_gap_s = 0;
  events = std::make_unique<SqliteEventLog>(dir.File("events.db"), 0);
  p.program.services.events = events.get();
  cam->Start();
  ASSERT_TRUE(cam->Show(false));  // the reference
  const std::vector<uint8_t> dark = Flat(10), bright = Flat(250), one = Marked(1);
  // Taken over in the heartbeat after each: 1..7, bright, three dark, 1, bright, dark ones. The
  // second detection's five before it are the first one's picture and two pictures after it,
  // saved already, then the third dark one and picture 1.
  for (int k = 1; k <= 7; ++k) Tick(Marked(k));
  for (const auto* picture : {&bright, &dark, &dark, &dark, &one, &bright}) Tick(*picture);
  for (int k = 0; k < 6; ++k) Tick(dark);
  EXPECT_EQ(cam->Stop(), 2u);
  ASSERT_TRUE(testing::WaitUntil([&] {
    std::lock_guard<std::mutex> guard(p.program.email_jobs_mutex);
    return p.program.email_jobs == 0;
  }));

  // In name order: 3..7 before the first detection, its picture, two after it; the third dark
  // one and 1 before the second (the others before it were saved already), its picture, two
  // after it. Each named and stamped with the time it arrived or, when saved as it came, was
  // saved.
  const std::vector<int> expected = {3, 4, 5, 6, 7, 8, 9, 9, 9, 1, 8, 9, 9};
  const std::vector<int> time_of = {3, 4, 5, 6, 7, 9, 9, 10, 11, 12, 14, 14, 15};
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("pictures"))) {
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), expected.size());
  const std::vector<testing::PilImage> saved = testing::ReadWithPil(files);
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const Picture picture = FromPil(saved[i]);
    EXPECT_EQ(Identify(picture), expected[i]);
    const CalendarTime& at = taken_at[time_of[i]];
    EXPECT_EQ(StampedSecond(picture), at.second % 50);
    EXPECT_NE(files[i].find("door_" + FileTimeText(at, 1) + "_"), std::string::npos);
  }

  // Two mails, each with the five pictures before its detection, then the detection picture.
  const std::vector<std::string> mails = smtp.Mails();
  ASSERT_EQ(mails.size(), 2u);
  std::map<std::vector<int>, std::vector<int>> seconds_by_pictures;
  const std::string shown = MailPictureShownName(camera);
  const std::string stem = shown.substr(0, shown.rfind('.'));
  for (const std::string& eml : mails) {
    SCOPED_TRACE(eml);
    TempDir parts;
    std::string output;
    ASSERT_EQ(
        testing::RunPython(
            kMailParts, testing::ShellQuote(eml) + " " + testing::ShellQuote(parts.path()), output),
        0);
    std::vector<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names.back(), "defects 0");
    std::vector<std::string> part_files;
    for (int n = 1; n <= 6; ++n) {
      EXPECT_EQ(names[n - 1], n < 6 ? stem + "_before_" + std::to_string(n) + ".jpg" : shown);
      part_files.push_back(parts.File("part_" + std::to_string(n)));
    }
    std::vector<int> pictures, seconds;
    for (const testing::PilImage& image : testing::ReadWithPil(part_files)) {
      pictures.push_back(Identify(FromPil(image)));
      seconds.push_back(StampedSecond(FromPil(image)));
    }
    seconds.pop_back();  // the detection picture's, stamped when the test found it
    seconds_by_pictures[pictures] = seconds;
    if (pictures.front() == 3) {
      // Written as the picture action wrote them.
      for (int n = 0; n < 5; ++n) {
        EXPECT_TRUE(testing::ReadFileBytes(part_files[n]) == testing::ReadFileBytes(files[n])) << n;
      }
    }
  }
  const auto arrived = [&](std::vector<int> indexes) {
    std::vector<int> seconds;
    for (int index : indexes) seconds.push_back(taken_at[index].second % 50);
    return seconds;
  };
  EXPECT_EQ(seconds_by_pictures, (std::map<std::vector<int>, std::vector<int>>{
                                     {{3, 4, 5, 6, 7, 8}, arrived({3, 4, 5, 6, 7})},
                                     {{8, 9, 9, 9, 1, 8}, arrived({8, 9, 10, 11, 12})}}));

  // Every saved picture is recorded as Korvane's, so that retention may delete it later; those
  // from before and after a detection belong to that detection.
  events->Flush();
  std::string recorded, expected_files;
  ASSERT_EQ(testing::RunPython(kWrittenFiles, testing::ShellQuote(dir.File("events.db")), recorded),
            0)
      << recorded;
  for (size_t i = 0; i < files.size(); ++i) {
    expected_files +=
        std::filesystem::path(files[i]).filename().string() + (i < 8 ? " 1\n" : " 2\n");
  }
  EXPECT_EQ(recorded, expected_files);
}

}  // namespace
}  // namespace korvane
