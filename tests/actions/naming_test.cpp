#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <sstream>

#include "actions/file_naming.h"
#include "core/camera.h"
#include "platform/disk_space.h"
#include "tests/support/fakes.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::TestProgram;

class NamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p.program.program_folder = "/prog/";
    camera = p.AddCamera("http://cam/snap.jpg");
    ASSERT_NE(camera, nullptr);
  }
  TestProgram p;  // the fake clock stands at 2012-05-01 08:30:05
  std::shared_ptr<QZ_IPcamera> camera;
};

TEST_F(NamingTest, BuildersFollowTheirSchemes) {
  const struct Case {
    const char* what;
    std::function<void(QZ_IPcamera&)> set;
    std::function<std::string(QZ_IPcamera&)> build;
    const char* expected;
  } cases[] = {
      {"every part, in order",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) {
           s.picture_folder = "/pics/";
           s.picture_name_mode = NameMode::kUserText;
           s.picture_add_date = s.picture_add_time = s.picture_add_number = true;
           s.overlay_date_format = 1;
           s.overlay_time_format = 1;
           s.picture_number = 7;
           s.picture_zero_pad = true;
         });
       },
       MotionPictureName, "/pics/camera_2012-05-01_08-30-05_0007.jpg"},
      {"day first, 12-hour clock, number without zeros",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) {
           s.record_folder = "/v/";
           s.record_name_mode = NameMode::kUserText;
           s.record_add_date = s.record_add_time = s.record_add_number = true;
           s.record_number = 12;
         });
       },
       MotionVideoName, "/v/camera_01-05-2012_08-30-05-am_12.avi"},
      {"zero padding never cuts a wider number",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) {
           s.picture_add_number = s.picture_zero_pad = true;
           s.picture_zero_width = 2;
           s.picture_number = 12345;
         });
       },
       MotionPictureName, "/prog/snap_12345.jpg"},
      {"only the part after the folder is lower-cased",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) {
           s.capture_folder = "/Shots/Cam A/";
           s.picture_name = "SNAP.JPG";
         });
       },
       ManualPictureName, "/Shots/Cam A/snap.jpg"},
      {"a relative folder lives in the program folder",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) { s.video_folder = "Videos/"; });
       },
       ManualVideoName, "/prog/Videos/snap.avi"},
      {"BMP capture formats give .bmp",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) {
           s.capture_format = CaptureFormat::kBmp24;
           s.capture_folder = "/c/";
         });
       },
       ManualPictureName, "/c/snap.bmp"},
      {"capture format 1 is still JPEG",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) { s.capture_format = CaptureFormat::kJpegGrey; });
       },
       MotionPictureName, "/prog/snap.jpg"},
      {"manual schemes carry no number",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) {
           s.picture_add_number = true;
           s.picture_number = 3;
         });
       },
       ManualPictureName, "/prog/snap.jpg"},
      {"source 0: digits of host and port run together",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) {
           s.camera_url = "http://192.168.0.10:8080/cgi/snap.jpg";
           s.picture_name_mode = NameMode::kCameraName;
         });
       },
       MotionPictureName, "/prog/1921680108080.jpg"},
      {"source 0: address without prefix and slash",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) {
           s.camera_url = " Cam.Yard:81 ";
           s.capture_name_mode = NameMode::kCameraName;
         });
       },
       ManualPictureName, "/prog/camyard81.jpg"},
      {"source 0: a user and password in the address never go into the name",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) {
           s.camera_url = "http://admin:s3cret@cam.yard:81/snap.jpg";
           s.record_name_mode = NameMode::kCameraName;
         });
       },
       MotionVideoName, "/prog/camyard81.avi"},
      {"source 0: the prefix is dropped only in lower case",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) {
           s.camera_url = "HTTP://host/x";
           s.record_name_mode = NameMode::kCameraName;
         });
       },
       MotionVideoName, "/prog/http.avi"},
      {"source 0: the user-given name when the camera uses it",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) {
           s.use_camera_name = true;
           s.camera_name = "  Front Door #2 (east) ";
           s.video_name_mode = NameMode::kCameraName;
         });
       },
       ManualVideoName, "/prog/frontdoor2east.avi"},
      {"source 1: blanks trimmed, strange characters dropped",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) {
           s.picture_name_mode = NameMode::kUserText;
           s.picture_user_text = "  Hof/Süd-1_a.b  ";
         });
       },
       MotionPictureName, "/prog/hofsd-1_ab.jpg"},
      {"source 2: only the extension goes",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) { s.picture_name = "image.cgi.cgi"; });
       },
       MotionPictureName, "/prog/image.cgi.jpg"},
      {"source 2: a dot before the last slash is no extension",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) { s.picture_name = "v1.2/Image"; });
       },
       MotionPictureName, "/prog/v1.2/image.jpg"},
      {"source 2: a name without a dot stays whole, unfiltered",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) { s.picture_name = "My Pic"; });
       },
       MotionPictureName, "/prog/my pic.jpg"},
      {"other sources behave as source 2",
       [](QZ_IPcamera& c) {
         c.EditSettings([&](CameraSettings& s) { s.picture_name_mode = static_cast<NameMode>(9); });
       },
       MotionPictureName, "/prog/snap.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cam = p.AddCamera("http://cam/snap.jpg");
    ASSERT_NE(cam, nullptr);
    c.set(*cam);
    EXPECT_EQ(c.build(*cam), c.expected);
    p.cameras.DeleteCamera(cam);
  }
}

TEST_F(NamingTest, EmptyUserTextBecomesEmptyInTheSetting) {
  camera->EditSettings([&](CameraSettings& s) {
    s.picture_name_mode = NameMode::kUserText;
    s.picture_user_text = "";
  });
  EXPECT_EQ(MotionPictureName(*camera), "/prog/empty.jpg");
  EXPECT_EQ(camera->settings().picture_user_text, "empty");
  camera->EditSettings([&](CameraSettings& s) {
    s.capture_name_mode = NameMode::kUserText;
    s.capture_user_text = "";
  });
  EXPECT_EQ(ManualPictureName(*camera), "/prog/empty.jpg");
  EXPECT_EQ(camera->settings().capture_user_text, "empty");
}

TEST_F(NamingTest, EmptyFolderIsTheProgramFolder) {
  p.program.program_folder = "/home/u/Korvane/";
  EXPECT_EQ(MotionPictureName(*camera), "/home/u/Korvane/snap.jpg");
}

TEST_F(NamingTest, MailPictureHasAFixedNameInTheProgramFolder) {
  const std::string id = std::to_string(camera->camera_id);
  EXPECT_EQ(MailPictureName(*camera), "/prog/motion_cam" + id + ".jpg");
  camera->EditSettings([&](CameraSettings& s) {
    s.capture_format = CaptureFormat::kBmp1;
    s.picture_folder = "/elsewhere/";
  });
  EXPECT_EQ(MailPictureName(*camera), "/prog/motion_cam" + id + ".bmp");
}

TEST_F(NamingTest, LimitedCounterRunsZeroToMaximumAndWraps) {
  camera->EditSettings([&](CameraSettings& s) {
    s.picture_add_number = true;
    s.picture_limit_number = true;
    s.picture_max_number = 30;
  });
  std::vector<std::string> names;
  for (int i = 0; i < 32; ++i) {
    names.push_back(MotionPictureName(*camera));
    camera->EditSettings([](CameraSettings& s) {
      AdvanceCounter(s.picture_number, s.picture_limit_number, s.picture_max_number);
    });
  }
  EXPECT_EQ(names[0], "/prog/snap_0.jpg");
  EXPECT_EQ(names[30], "/prog/snap_30.jpg");
  EXPECT_EQ(names[31], "/prog/snap_0.jpg");
}

TEST(AdvanceCounter, WithoutLimitGrowsAsA32BitNumber) {
  int32_t counter = 30;
  AdvanceCounter(counter, false, 30);
  EXPECT_EQ(counter, 31);
  counter = INT32_MAX;
  AdvanceCounter(counter, false, 30);
  EXPECT_EQ(counter, INT32_MIN);
  // A counter already far past a newly lowered maximum starts again at 0.
  counter = 500;
  AdvanceCounter(counter, true, 30);
  EXPECT_EQ(counter, 0);
}

TEST(DateTimeTexts, BothClocksAndBothDateOrders) {
  const struct {
    CalendarTime t;
    int32_t date_format, time_format;
    const char *file_date, *file_time, *protocol_date, *protocol_time;
  } cases[] = {
      {{2012, 3, 7, 0, 5, 9, 3}, 0, 0, "07-03-2012", "12-05-09-AM", "07/03/2012", "12:05:09 AM"},
      {{2012, 3, 7, 12, 0, 0, 3}, 1, 0, "2012-03-07", "12-00-00-PM", "2012/03/07", "12:00:00 PM"},
      {{2012, 3, 7, 13, 0, 0, 3}, 0, 0, "07-03-2012", "01-00-00-PM", "07/03/2012", "01:00:00 PM"},
      {{2012, 3, 7, 11, 59, 59, 3}, 0, 0, "07-03-2012", "11-59-59-AM", "07/03/2012", "11:59:59 AM"},
      {{999, 12, 31, 23, 4, 5, 3}, 1, 1, " 999-12-31", "23-04-05", " 999/12/31", "23:04:05"},
      {{2012, 3, 7, 0, 5, 9, 3}, 7, 2, "2012-03-07", "00-05-09", "2012/03/07", "00:05:09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol_time);
    EXPECT_EQ(FileDateText(c.t, c.date_format), c.file_date);
    EXPECT_EQ(FileTimeText(c.t, c.time_format), c.file_time);
    EXPECT_EQ(ProtocolDateText(c.t, c.date_format), c.protocol_date);
    EXPECT_EQ(ProtocolTimeText(c.t, c.time_format), c.protocol_time);
  }
}

TEST(HasFreeSpace, ComparesWholeKilobytesAndPassesWhenUnknown) {
  testing::FakeDiskSpace disk;
  const struct {
    uint64_t free_bytes;
    bool query_ok;
    int64_t min_kb;
    bool passes;
  } cases[] = {
      {0, true, 0, true},                          // 0 KB always passes
      {4000ull * 1024, true, 4000, true},          // exactly enough
      {4000ull * 1024 - 1, true, 4000, false},     // one byte short of it
      {0, false, 4000, true},                      // a failed query writes anyway
      {5ull << 40, true, 4'000'000'000ll, true},   // 5 TiB: no 32-bit overflow
      {1ull << 30, true, 2'000'000'000ll, false},  // big minimum, small disk
  };
  for (const auto& c : cases) {
    disk.free_bytes = c.free_bytes;
    disk.query_ok = c.query_ok;
    EXPECT_EQ(HasFreeSpace(disk, "/x/y.jpg", c.min_kb), c.passes)
        << c.free_bytes << " bytes, " << c.min_kb << " KB";
  }
}

TEST(StatvfsDiskSpace, AsksTheNearestExistingFolder) {
  testing::TempDir dir;
  std::string output;
  ASSERT_EQ(testing::RunTool(std::string(KORVANE_PYTHON) +
                                 " -c 'import os,sys; s=os.statvfs(sys.argv[1]); "
                                 "print(s.f_bavail*s.f_frsize)' " +
                                 testing::ShellQuote(dir.path()),
                             output),
            0);
  const double expected = std::stod(output);
  StatvfsDiskSpace disk;
  for (const std::string& path :
       {dir.File("new.jpg"), dir.File("not/yet/made/pic.jpg"), dir.path() + "/", dir.path()}) {
    SCOPED_TRACE(path);
    uint64_t bytes = 0;
    ASSERT_TRUE(disk.FreeBytes(path, bytes));
    // Other programs write meanwhile; the same volume is within a few hundred megabytes.
    EXPECT_NEAR(static_cast<double>(bytes), expected, 256.0 * 1024 * 1024);
  }
  uint64_t bytes = 0;
  EXPECT_TRUE(disk.FreeBytes("relative-name.jpg", bytes));
  EXPECT_GT(bytes, 0u);
}

}  // namespace
}  // namespace korvane
