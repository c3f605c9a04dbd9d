// korvane.json: Korvane's own settings beside the binary files, tied to their cameras.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/application.h"
#include "core/motion_detection.h"
#include "core/own_settings_file.h"
#include "core/record_fields.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::TestProgram;
using testing::WriteFileBytes;

StoredCamera Camera(const std::string& url, const std::string& name, bool mark = false) {
  StoredCamera camera;
  camera.settings.camera_url = url;
  camera.settings.camera_name = name;
  camera.settings.mark_motion = mark;
  return camera;
}

// The ids and marks each camera ends up with after a save and a load of changed cameras.
std::string Bound(const std::vector<StoredCamera>& cameras) {
  std::string text;
  for (const StoredCamera& c : cameras) {
    text += c.settings.camera_name + "=" + std::to_string(c.settings.own_id) +
            (c.settings.mark_motion ? "m " : " ");
  }
  return text;
}

TEST(OwnSettings, EntriesFollowTheirCamerasThroughDeleteReorderAndAdd) {
  // Saved: A id 1 marked, B id 2, C id 3 marked, X twice (same address and name) 4 marked, 5.
  std::vector<StoredCamera> saved = {Camera("http://a/", "A", true), Camera("http://b/", "B"),
                                     Camera("http://c/", "C", true), Camera("http://x/", "X", true),
                                     Camera("http://x/", "X")};
  OwnSettingsExtra extra;
  GiveOwnIds(saved, extra);
  const std::string bytes = OwnSettingsBytes(ProgramSettings{}, saved, extra);

  const struct {
    const char* what;
    std::vector<StoredCamera> now;  // cameras.dat as loaded, own fields at their defaults
    const char* bound;              // after reading and giving new ids
    size_t unmatched;
  } cases[] = {
      {"unchanged",
       {Camera("http://a/", "A"), Camera("http://b/", "B"), Camera("http://c/", "C"),
        Camera("http://x/", "X"), Camera("http://x/", "X")},
       "A=1m B=2 C=3m X=4m X=5 ",
       0},
      {"B deleted",
       {Camera("http://a/", "A"), Camera("http://c/", "C"), Camera("http://x/", "X"),
        Camera("http://x/", "X")},
       "A=1m C=3m X=4m X=5 ",
       1},
      {"re-ordered",
       {Camera("http://x/", "X"), Camera("http://c/", "C"), Camera("http://a/", "A"),
        Camera("http://b/", "B"), Camera("http://x/", "X")},
       "X=4m C=3m A=1m B=2 X=5 ",
       0},
      {"C deleted, D added in its place: D gets a new id, never C's",
       {Camera("http://a/", "A"), Camera("http://b/", "B"), Camera("http://d/", "D"),
        Camera("http://x/", "X"), Camera("http://x/", "X")},
       "A=1m B=2 D=6 X=4m X=5 ",
       1},
      {"a camera with C's address but another name is another camera",
       {Camera("http://c/", "C2"), Camera("http://a/", "A")},
       "C2=6 A=1m ",
       4},
  };
  for (const auto& c : cases) {
    std::vector<StoredCamera> cameras = c.now;
    ProgramSettings program;
    OwnSettingsExtra read;
    std::vector<std::string> problems;
    ASSERT_TRUE(ReadOwnSettings(bytes, program, cameras, read, problems)) << c.what;
    GiveOwnIds(cameras, read);
    EXPECT_EQ(Bound(cameras), c.bound) << c.what;
    EXPECT_EQ(read.unmatched.size(), c.unmatched) << c.what;
    EXPECT_EQ(problems.size(), c.unmatched) << c.what;

    // Entries that fit no camera go back into the file: when the old cameras come back, each
    // finds its own settings again.
    std::vector<StoredCamera> back;
    for (const StoredCamera& camera : saved) {
      back.push_back(Camera(camera.settings.camera_url, camera.settings.camera_name));
    }
    OwnSettingsExtra second;
    ASSERT_TRUE(
        ReadOwnSettings(OwnSettingsBytes(program, cameras, read), program, back, second, problems))
        << c.what;
    EXPECT_EQ(Bound(back), "A=1m B=2 C=3m X=4m X=5 ") << c.what;
  }
}

TEST(OwnSettings, OwnFieldsLeaveBothBinaryFilesByteIdentical) {
  TestProgram p;
  std::shared_ptr<QZ_IPcamera> camera = p.AddCamera();
  const std::string program_bytes = ProgramSettingsBytes(p.program, MainWindowShown::kNormal);
  const std::string camera_bytes = CamerasBytes(p.cameras);
  // Every own field away from its default, by way of the tables.
  for (const ProgramField& field : ProgramFields()) {
    if (!field.own) continue;
    std::visit(
        [](auto* value) {
          if constexpr (std::is_integral_v<std::remove_pointer_t<decltype(value)>>) *value ^= 1;
        },
        field.ref(p.program.settings));
  }
  camera->EditSettings([&](CameraSettings& s) {
    s.mark_motion = true;
    s.own_id = 77;
  });
  EXPECT_EQ(ProgramSettingsBytes(p.program, MainWindowShown::kNormal), program_bytes);
  EXPECT_EQ(CamerasBytes(p.cameras), camera_bytes);
}

// Three cameras saved by the program, then deleted from and added to in the program.
TEST(OwnSettings, ProgramSavesAndLoadsThemWithTheBinaryFiles) {
  TempDir dir;
  TestProgram p;
  {
    Application app(p.program.services, dir.path());
    for (const char* name : {"one", "two", "three"}) {
      std::shared_ptr<QZ_IPcamera> camera = app.cameras().CreateCamera();
      camera->SetAddress(std::string("http://cam/") + name + ".jpg", "", false, 320, 240, 30,
                         false);
      camera->EditSettings([&](CameraSettings& s) {
        s.camera_name = name;
        s.mark_motion = std::string(name) != "two";
      });
    }
    app.program().settings.events_keep_days = 12;
    EXPECT_TRUE(app.SaveSettings().empty());
  }
  struct stat status {};
  ASSERT_EQ(stat(dir.File("korvane.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  {
    Application app(p.program.services, dir.path());
    app.LoadSettings(1600, 1200);
    EXPECT_EQ(app.program().settings.events_keep_days, 12);
    app.cameras().DeleteCamera(app.cameras().Slot(0));
    std::shared_ptr<QZ_IPcamera> added = app.cameras().CreateCamera();  // slot 0 again
    added->SetAddress("http://cam/four.jpg", "", false, 320, 240, 30, false);
    added->EditSettings([&](CameraSettings& s) { s.camera_name = "four"; });
    EXPECT_TRUE(app.SaveSettings().empty());
  }
  Application app(p.program.services, dir.path());
  app.LoadSettings(1600, 1200);
  std::string bound;
  app.cameras().ForEach([&bound](QZ_IPcamera& camera) {
    bound += camera.settings().camera_name + "=" + std::to_string(camera.settings().own_id) +
             (camera.settings().mark_motion ? "m " : " ");
  });
  EXPECT_EQ(bound, "four=4 two=2 three=3m ");
  EXPECT_TRUE(p.prompter.asked.empty());
}

// A camera that starts detecting as it loads logs under the id korvane.json gives it: not an id
// handed out before the file was read, which belongs to another camera.
TEST(OwnSettings, ALoadedCameraLogsUnderItsOwnIdFromTheStart) {
  TempDir dir;
  TestProgram p;
  testing::RecordingEventLog log;
  p.program.services.events = &log;
  {
    Application app(p.program.services, dir.path());
    for (const char* name : {"one", "two"}) {
      std::shared_ptr<QZ_IPcamera> camera = app.cameras().CreateCamera();
      camera->SetAddress(std::string("http://cam/") + name + ".jpg", "", false, 320, 240, 30,
                         false);
      camera->EditSettings([&](CameraSettings& s) {
        s.camera_name = name;
        s.use_camera_name = true;
        s.mask_file = std::string(name) + ".msk";
      });
      ASSERT_TRUE(
          WriteMaskFile(dir.File(camera->settings().mask_file), Mask{2, 2, {1, 1, 1, 1}}).ok());
      camera->EditSettings([&](CameraSettings& s) { s.detection_active = true; });
    }
    EXPECT_TRUE(app.SaveSettings().empty());  // one = 1, two = 2
    app.cameras().DeleteCamera(app.cameras().Slot(0));
    EXPECT_TRUE(app.SaveSettings().empty());
  }
  ASSERT_TRUE(log.records().empty());
  Application app(p.program.services, dir.path());
  app.LoadSettings(1600, 1200);
  const std::vector<EventRecord> records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, EventKind::kDetectionStart);
  EXPECT_EQ(records[0].camera_name, "two");
  EXPECT_EQ(records[0].camera_id, 2u);
}

// With the highest id spent (a file another program wrote), a new camera gets an id nobody
// holds, never 0; saved and read again and again, the file gains no entry.
TEST(OwnSettings, IdsNeverWrapToZero) {
  for (const uint32_t highest : {UINT32_MAX - 1, UINT32_MAX}) {
    // A's entry, and that of a camera gone from cameras.dat, kept for when it comes back.
    std::string bytes = R"({"korvane_settings": 1, "last_id": )" + std::to_string(highest) +
                        R"(, "cameras": [{"id": 1, "camera_url": "http://a/", "camera_name": "A"},
                           {"id": 2, "camera_url": "http://gone/", "camera_name": "G"}]})";
    const std::string bound = highest == UINT32_MAX ? "A=1 B=3 C=4 " : "A=1 B=4294967295 C=3 ";
    for (int round = 0; round < 3; ++round) {
      std::vector<StoredCamera> cameras = {Camera("http://a/", "A"), Camera("http://b/", "B"),
                                           Camera("http://c/", "C")};
      ProgramSettings program;
      OwnSettingsExtra extra;
      std::vector<std::string> problems;
      ASSERT_TRUE(ReadOwnSettings(bytes, program, cameras, extra, problems)) << problems[0];
      GiveOwnIds(cameras, extra);
      EXPECT_EQ(Bound(cameras), bound) << round;
      EXPECT_EQ(extra.unmatched.size(), 1u) << round;
      bytes = OwnSettingsBytes(program, cameras, extra);
    }
  }
}

TEST(OwnSettings, AFileThatIsNotOursIsReportedAppliedNotAtAllAndKept) {
  const struct {
    const char* what;
    std::string bytes;
    bool applied;
    const char* said;
  } cases[] = {
      {"no JSON", "{\"korvane_settings\": 1, ", false, "no JSON"},
      {"a list", "[1, 2]", false, "not Korvane's"},
      {"someone else's", R"({"theme": "dark"})", false, "not Korvane's"},
      {"a newer layout", R"({"korvane_settings": 2, "program": {"events_keep_days": 5}})", false,
       "layout 2"},
      {"a value out of range",
       R"({"korvane_settings": 1, "program": {"events_keep_days": 0, "events_enabled": 0}})", true,
       "events_keep_days = 0 is not a value it takes"},
      {"an unknown setting",
       R"({"korvane_settings": 1, "program": {"events_enabled": false, "colour": 3}})", true,
       "unknown setting 'colour'"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TestProgram p;
    WriteFileBytes(dir.File("korvane.json"), c.bytes);
    Application app(p.program.services, dir.path());
    app.LoadSettings(1600, 1200);
    ASSERT_EQ(p.prompter.asked.size(), 1u) << c.what;
    EXPECT_NE(p.prompter.asked[0].find(c.said), std::string::npos) << p.prompter.asked[0];
    // What was applied: the valid value of the file, else the defaults.
    EXPECT_EQ(app.program().settings.events_enabled, !c.applied) << c.what;
    EXPECT_EQ(app.program().settings.events_keep_days, 90) << c.what;
    const std::vector<Application::SaveFailure> failures = app.SaveSettings();
    if (c.applied) {
      EXPECT_TRUE(failures.empty()) << c.what;
    } else {
      ASSERT_EQ(failures.size(), 1u) << c.what;
      EXPECT_EQ(failures[0].file, dir.File("korvane.json"));
      EXPECT_EQ(ReadFileBytes(dir.File("korvane.json")), c.bytes) << c.what;
    }
  }
}

}  // namespace
}  // namespace korvane
