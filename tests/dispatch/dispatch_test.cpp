// The detection dispatch with the real protocol, picture and video actions: their files appear
// in the fixed order relative to the e-mail, FTP, program and sound seams.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "actions/recording.h"
#include "dispatch/standard_detection_actions.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Notes for every seam call which of the action files exist at that moment.
struct Observer {
  // The folder must end in a slash, because Note appends the file names to it directly.
  std::string folder;
  std::vector<std::string> log;
  // Each entry is written as the seam name, a colon, and then each existing file with a space
  // before it. So "email:" means that none of the three files existed yet.
  void Note(const std::string& what) {
    std::string files;
    for (const char* name : {"protocol.txt", "detected.jpg", "detected.avi"}) {
      if (fs::exists(folder + name)) files += std::string(" ") + name;
    }
    log.push_back(what + ":" + files);
  }
};

// The e-mail and FTP starts are replaced so that only their moment in the sequence is recorded.
class ObservedActions : public StandardDetectionActions {
 public:
  explicit ObservedActions(Observer& o) : observer(o) {}
  // The jobs themselves are tested with their servers; here only their place in the order.
  void StartEmailJob(QZ_IPcamera&) override { observer.Note("email"); }
  void StartFtpJob(QZ_IPcamera&) override { observer.Note("ftp"); }
  Observer& observer;
};

class ObservedRunner : public testing::FakeCommandRunner {
 public:
  explicit ObservedRunner(Observer& o) : observer(o) {}
  // Returning 0 presents the command as having succeeded.
  int Run(const std::string& line) override {
    observer.Note("run " + line);
    return 0;
  }
  Observer& observer;
};

class ObservedSound : public testing::FakeSoundPlayer {
 public:
  explicit ObservedSound(Observer& o) : observer(o) {}
  bool PlayOnce(const std::string&) override {
    observer.Note("sound");
    return true;
  }
  Observer& observer;
};

TEST(Dispatch, OneDetectionWithEveryActionFollowsTheFixedOrder) {
  testing::TempDir dir;
  Observer observer{dir.path() + "/", {}};
  ObservedActions actions(observer);
  ObservedRunner runner(observer);
  ObservedSound sound(observer);
  testing::TestProgram p;
  p.program.program_folder = dir.path() + "/";
  p.program.services.actions = &actions;
  p.program.services.commands = &runner;
  p.program.services.sound = &sound;
  auto camera = p.AddCamera("http://cam/detected.jpg");
  // Every action is switched on at once. The picture and record folders are the temporary folder,
  // so their files land where the Observer looks.
  camera->EditSettings([&](CameraSettings& s) {
    s.action_email = s.action_ftp = s.action_execute = true;
    s.action_protocol = s.action_sound = s.action_picture = true;
    s.action_record = s.action_other = true;
    s.other_foreground = true;
    s.execute_program = "notify";
    s.protocol_file = "protocol.txt";
    s.record_folder = dir.path() + "/";
    s.picture_folder = dir.path() + "/";
  });
  {
    // The current picture is filled under the picture lock: 32 × 24 pixels at 3 bytes each, every
    // byte 90. It is copied as the detected picture, with a detection count of 1 that the protocol
    // line below must show.
    MutexLock guard(camera->picture_lock());
    camera->picture_current.Edit().width = 32;
    camera->picture_current.Edit().height = 24;
    camera->picture_current.Edit().pixels.assign(32 * 24 * 3, 90);
    camera->picture_detected.CopyFrom(camera->picture_current);
    camera->detected_count = 1;
  }
  camera->OnMotionDetected();

  // The e-mail and FTP jobs start before any file exists. The command line arrives as "notify "
  // with a trailing space, which puts the space before its colon. Only the protocol exists when
  // the sound plays, so the picture and video are written after it.
  EXPECT_EQ(observer.log,
            (std::vector<std::string>{"email:", "ftp:", "run notify :", "sound: protocol.txt"}));
  EXPECT_TRUE(fs::exists(dir.File("detected.jpg")));
  EXPECT_TRUE(IsRecording(*camera));
  EXPECT_TRUE(fs::exists(dir.File("detected.avi")));
  EXPECT_EQ(p.HostOf(*camera)->raises, 1);
  const std::string protocol = testing::ReadFileBytes(dir.File("protocol.txt"));
  EXPECT_EQ(protocol.rfind("Motion detected:    1  [", 0), 0u) << protocol;
  // The recording is stopped so that the video file is closed before the temporary folder goes
  // away.
  StopRecording(*camera);
  EXPECT_FALSE(IsRecording(*camera));
}

}  // namespace
}  // namespace korvane
