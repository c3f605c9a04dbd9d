// The korvane program as a process: single instance, shutdown on signals, first start.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/camera_list.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

// korvane started in a folder, its standard output going to a file there.
class Korvane {
 public:
  // run_as: a user id other than ours to run the program as (we must be root then); its
  // output files are made before it changes user, in logs (the folder when empty).
  Korvane(const std::string& folder, const std::vector<std::string>& args, uid_t run_as = 0,
          const std::string& logs = "")
      : folder_(folder) {
    const std::string log_folder = logs.empty() ? folder : logs;
    const std::string number = std::to_string(counter_++);
    out_path_ = log_folder + "/stdout-" + number + ".txt";
    err_path_ = log_folder + "/stderr-" + number + ".txt";
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
      if (run_as != 0 && (setgid(run_as) != 0 || setuid(run_as) != 0)) _exit(126);
      if (chdir(folder.c_str()) != 0) _exit(127);
      std::vector<char*> argv{const_cast<char*>(KORVANE_PROGRAM_PATH)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KORVANE_PROGRAM_PATH, argv.data());
      _exit(127);
    }
  }
  ~Korvane() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Output() const { return testing::ReadFileBytes(out_path_); }
  std::string Errors() const { return testing::ReadFileBytes(err_path_); }
  // Waits for the end; the exit status, or -1 when it did not end in time.
  int WaitExit(int timeout_ms = 30000) {
    int status = 0;
    const bool ended =
        testing::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms);
    if (!ended) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool Running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Signal(int signal) { kill(pid_, signal); }

 private:
  static inline int counter_ = 0;
  std::string folder_, out_path_, err_path_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

bool WaitForLine(const Korvane& k, const std::string& text) {
  return testing::WaitUntil([&] { return k.Output().find(text) != std::string::npos; }, 30000);
}

TEST(HeadlessProcess, FirstStartWithoutFilesRunsWithNoCamerasAndWritesBothFilesAtExit) {
  testing::TempDir dir;
  Korvane first(dir.path(), {"--headless"});
  ASSERT_TRUE(WaitForLine(first, "0 camera(s)"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("korvan.cfg")));
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(), 0);
  EXPECT_EQ(std::filesystem::file_size(dir.File("korvan.cfg")), 248u);
  // No cameras: only the end marker, a one-byte length and "ende".
  EXPECT_EQ(testing::ReadFileBytes(dir.File("cameras.dat")), std::string("\x04"
                                                                         "ende"));
}

TEST(HeadlessProcess, SecondStartInTheSameFolderEndsAtOnceAndLeavesTheFirstRunning) {
  testing::TempDir dir;
  Korvane first(dir.path(), {"--headless"});
  ASSERT_TRUE(WaitForLine(first, "running headless"));
  // It says so and fails, so a service manager that restarts on failure tries again.
  Korvane second(dir.path(), {"--headless"});
  EXPECT_EQ(second.WaitExit(), 1);
  EXPECT_EQ(second.Output(), "");
  EXPECT_NE(second.Errors().find("is already running in " + dir.path()), std::string::npos)
      << second.Errors();
  EXPECT_TRUE(first.Running());
  first.Signal(SIGINT);
  EXPECT_EQ(first.WaitExit(), 0);
}

TEST(HeadlessProcess, DemoCameraDetectsAndSigtermSavesItWithItsDetectionState) {
  testing::TempDir dir;
  Korvane first(dir.path(), {"--headless", "--demo"});
  ASSERT_TRUE(WaitForLine(first, "motion detected 2 of"));
  const std::string line = first.Output();
  EXPECT_NE(line.find("camera 1 \"Korvane demo camera\""), std::string::npos) << line;
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitExit(), 0);
  const std::string cameras = testing::ReadFileBytes(dir.File("cameras.dat"));
  EXPECT_EQ(cameras.substr(0, 7), std::string("\x06"
                                              "Camera"));
  // Started again, the same camera comes back detecting (its mask file loads).
  Korvane again(dir.path(), {"--headless", "--demo"});
  ASSERT_TRUE(WaitForLine(again, "1 camera(s)"));
  ASSERT_TRUE(WaitForLine(again, "motion detected 1 of"));
  again.Signal(SIGTERM);
  EXPECT_EQ(again.WaitExit(), 0);

  // Without the demo server nothing changes: what was loaded is saved byte for byte. (The
  // first such start restarts detection, which sets the picture number back to 0.)
  std::string settings, saved_cameras;
  for (int run = 0; run < 2; ++run) {
    Korvane unchanged(dir.path(), {"--headless"});
    ASSERT_TRUE(WaitForLine(unchanged, "1 camera(s)"));
    unchanged.Signal(SIGTERM);
    EXPECT_EQ(unchanged.WaitExit(), 0);
    if (run == 1) {
      EXPECT_EQ(testing::ReadFileBytes(dir.File("korvan.cfg")), settings);
      EXPECT_EQ(testing::ReadFileBytes(dir.File("cameras.dat")), saved_cameras);
    }
    settings = testing::ReadFileBytes(dir.File("korvan.cfg"));
    saved_cameras = testing::ReadFileBytes(dir.File("cameras.dat"));
  }
}

// What happens to a camera without a detection shows in the log too: the switch-off after its
// failure limit, and a picture size change while detecting.
TEST(HeadlessProcess, LogTellsOfASwitchedOffCameraAndOfAPictureSizeChange) {
  testing::TempDir dir;
  const std::string served = dir.File("served.jpg");
  const std::vector<uint8_t> small = testing::MakeJpeg(40, 30, 90, 90, 90);
  const std::vector<uint8_t> larger = testing::MakeJpeg(64, 48, 90, 90, 90);
  testing::WriteFileBytes(served, std::string(small.begin(), small.end()));
  testing::TestcamProcess testcam(KORVANE_TESTCAM_PATH, {"--file", served});
  ASSERT_TRUE(testcam.running());
  uint16_t closed_port = 0;
  {
    testing::TestcamProcess gone(KORVANE_TESTCAM_PATH);
    ASSERT_TRUE(gone.running());
    closed_port = static_cast<uint16_t>(gone.port());
  }
  testing::CameraSpec yard;
  yard.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/snap.jpg";
  yard.name = "yard";
  yard.stop_on_failures = true;
  yard.max_failures = 2;
  testing::CameraSpec door;
  door.url = testcam.Url("/snap.jpg");
  door.name = "door";
  door.detect = true;
  door.mask_width = 40;
  door.mask_height = 30;
  door.protocol_file = "door.txt";
  testing::WriteCamerasFile(dir.path(), {yard, door});

  Korvane korvane(dir.path(), {"--headless"});
  ASSERT_TRUE(WaitForLine(korvane, "camera 1 \"yard\": no picture 2 times, preview stopped\n"))
      << korvane.Output();
  // The size changes once comparisons at the old size ran.
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        return testing::ReadFileBytes(dir.File("door.txt")).find("Motion tested:") !=
               std::string::npos;
      },
      30000));
  testing::WriteFileBytes(served, std::string(larger.begin(), larger.end()));
  ASSERT_TRUE(
      WaitForLine(korvane, "camera 2 \"door\": picture size now 64x48, comparison restarts\n"))
      << korvane.Output();
  korvane.Signal(SIGTERM);
  EXPECT_EQ(korvane.WaitExit(), 0);
  const std::string log = korvane.Output();
  // Each is told once.
  EXPECT_EQ(log.find("preview stopped"), log.rfind("preview stopped")) << log;
  EXPECT_EQ(log.find("comparison restarts"), log.rfind("comparison restarts")) << log;
}

TEST(HeadlessProcess, PasswordsNeverReachTheOutputOrTheFilesItWrites) {
  // A camera whose address carries its password, failing until preview stops: the lines about
  // it, and every file the run writes besides the camera list itself, show no password.
  testing::TempDir dir;
  uint16_t closed_port = 0;
  {
    testing::TestcamProcess gone(KORVANE_TESTCAM_PATH);
    ASSERT_TRUE(gone.running());
    closed_port = static_cast<uint16_t>(gone.port());
  }
  testing::CameraSpec camera;
  camera.url = "http://admin:CamPass1@127.0.0.1:" + std::to_string(closed_port) + "/snap.jpg";
  camera.stop_on_failures = true;
  camera.max_failures = 2;
  testing::WriteCamerasFile(dir.path(), {camera});
  Korvane korvane(dir.path(), {"--headless"});
  ASSERT_TRUE(WaitForLine(korvane, "preview stopped")) << korvane.Output();
  korvane.Signal(SIGTERM);
  EXPECT_EQ(korvane.WaitExit(), 0);
  EXPECT_NE(korvane.Output().find("\"http://***@127.0.0.1:"), std::string::npos)
      << korvane.Output();
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // The settings files hold the address (korvane.json to tie its entries to the cameras);
    // they are the owner's alone.
    const std::string name = entry.path().filename().string();
    if (name == "cameras.dat" || name == "korvane.json") {
      EXPECT_EQ(std::filesystem::status(entry.path()).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
          << name;
      continue;
    }
    EXPECT_EQ(testing::ReadFileBytes(entry.path().string()).find("CamPass1"), std::string::npos)
        << entry.path();
  }
}

TEST(HeadlessProcess, SighupSavesBothFilesLikeSigterm) {
  testing::TempDir dir;
  Korvane run(dir.path(), {"--headless"});
  ASSERT_TRUE(WaitForLine(run, "running headless"));
  run.Signal(SIGHUP);
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_NE(run.Output().find("settings saved"), std::string::npos) << run.Output();
  EXPECT_EQ(std::filesystem::file_size(dir.File("korvan.cfg")), 248u);
  EXPECT_TRUE(std::filesystem::exists(dir.File("cameras.dat")));
}

// A folder the program may read but not write: it says why and ends with a failure, both when
// it cannot make its lock file and when it runs (an old lock file) but cannot save.
TEST(HeadlessProcess, ReadOnlyFolderIsReportedAndEndsWithAFailure) {
  testing::TempDir dir, logs;
  const std::string folder = dir.File("ro");
  std::filesystem::create_directory(folder);
  // Root writes anywhere, so as root the program runs as nobody.
  const uid_t run_as = geteuid() == 0 ? 65534 : 0;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(folder, std::filesystem::perms(0555));
  std::filesystem::permissions(logs.path(), std::filesystem::perms(0777));

  Korvane no_lock(folder, {"--headless"}, run_as, logs.path());
  EXPECT_EQ(no_lock.WaitExit(), 1);
  EXPECT_NE(no_lock.Errors().find("korvane.lock: Permission denied"), std::string::npos)
      << no_lock.Errors();
  EXPECT_EQ(no_lock.Output().find("running headless"), std::string::npos);

  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  testing::WriteFileBytes(folder + "/korvane.lock", "");
  std::filesystem::permissions(folder, std::filesystem::perms(0555));
  Korvane no_save(folder, {"--headless"}, run_as, logs.path());
  ASSERT_TRUE(WaitForLine(no_save, "running headless"));
  no_save.Signal(SIGTERM);
  EXPECT_EQ(no_save.WaitExit(), 1);
  const std::string errors = no_save.Errors();
  for (const char* file :
       {"korvan.cfg not saved: Permission denied", "cameras.dat not saved: Permission denied"}) {
    EXPECT_NE(errors.find(file), std::string::npos) << errors;
  }
  EXPECT_EQ(no_save.Output().find("settings saved"), std::string::npos) << no_save.Output();
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
}

// A settings file that cannot be read (here a folder in its place) is said on standard error
// at start, kept at the end, and the run ends with a failure that names it.
TEST(HeadlessProcess, UnreadableSettingsFileIsReportedAndKept) {
  testing::TempDir dir;
  std::filesystem::create_directory(dir.File("cameras.dat"));
  testing::WriteFileBytes(dir.File("events.db"), std::string(4096, 'x'));
  Korvane run(dir.path(), {"--headless"});
  ASSERT_TRUE(WaitForLine(run, "running headless"));
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return run.Errors().find("events.db.broken-") != std::string::npos; }, 30000))
      << run.Errors();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.WaitExit(), 1);
  const std::string errors = run.Errors();
  EXPECT_NE(errors.find("korvane: Can't read a file: " + dir.File("cameras.dat") +
                        " can't be read (Is a directory)"),
            std::string::npos)
      << errors;
  // Each message reads as one sentence, not its title run into its text.
  EXPECT_NE(errors.find("\nkorvane: The event log " + dir.File("events.db") + " can't be used"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find(dir.File("cameras.dat") + " not saved: it could not be read at start"),
            std::string::npos)
      << errors;
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("cameras.dat")));
  EXPECT_EQ(std::filesystem::file_size(dir.File("korvan.cfg")), 248u);
}

TEST(HeadlessProcess, HelpAndVersion) {
  testing::TempDir dir;
  Korvane help(dir.path(), {"--help"});
  EXPECT_EQ(help.WaitExit(), 0);
  EXPECT_NE(help.Output().find("--headless"), std::string::npos);
  EXPECT_NE(help.Output().find("the desktop program"), std::string::npos);
  Korvane version(dir.path(), {"--version"});
  EXPECT_EQ(version.WaitExit(), 0);
  EXPECT_EQ(version.Output().rfind("korvane ", 0), 0u);
  Korvane bad(dir.path(), {"--bogus"});
  EXPECT_EQ(bad.WaitExit(), 2);
}

}  // namespace
}  // namespace korvane
