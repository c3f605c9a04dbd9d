/*
 * Runs the camera FTP job layer end to end against the scripted FTP server. SendFtp and SendFtpJob
 * log on, change folder, upload the files a camera's settings select and log off, writing each
 * step to ftp_protocol.txt, which the tests read back line by line. The fixture points the
 * program's TCP services at the fake server, puts the program folder in a temporary directory,
 * turns protocol writing on, and gives the camera a host, user and password. MakeFtpJob captures
 * what a job will send, and the upload uses that capture even when the files change later. Job
 * counting through StartFtpJob and StartFtpThread, the kMaxJobs limit, and held uploads retried by
 * ResendFtp are covered too.
 */
#include "ftp/ftp_upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/file_naming.h"
#include "core/camera.h"
#include "mail/list_file.h"
#include "tests/ftp/scripted_ftp_server.h"
#include "tests/support/fakes.h"
#include "tests/support/status_protocol_lines.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::ScriptedFtpServer;
using testing::TempDir;
using testing::WriteFileBytes;
using Lines = std::vector<std::string>;

class FtpUploadTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ and server_ exist before the constructor body
  // hands their path and factory to the program. The program gets only the raw factory pointer,
  // while factory_ keeps ownership.
  FtpUploadTest() : factory_(server_.Factory()) {
    test_.program.services.tcp = factory_.get();
    // With this folder, the protocol file lands at dir_.File("ftp_protocol.txt"), where Protocol
    // reads it.
    test_.program.program_folder = dir_.path() + "/";
    test_.program.settings.transfer_protocols = true;
    camera_ = test_.AddCamera();
    camera_->EditSettings([&](CameraSettings& s) {
      s.ftp_host = "ftp.example.net";
      s.ftp_user = "cam";
      s.ftp_password = "secret";
    });
  }

  // Answers USER with 331 and PASS with 230, the logon every job here starts with.
  void ScriptLogon() {
    server_.Reply({"331 Password required"});
    server_.Reply({"230 Logged in"});
  }
  // Queues TYPE, PASV and STOR for one passive upload; passing a different closing line scripts a
  // transfer that fails at its end.
  void ScriptUpload(const std::string& closing = "226 Transfer complete") {
    server_.Reply({"200 Type set to I"});
    server_.Reply({"227 Entering Passive Mode (127,0,0,1,19,137)"});
    server_.Reply({"150 Ok to send data", closing});
  }
  // The wait callback records each delay in waits_ rather than sleeping, so retries run at once
  // and their delays can be checked.
  bool Run() {
    return SendFtp(*camera_, MakeFtpJob(*camera_), [this](uint32_t ms) { waits_.push_back(ms); });
  }
  Lines Protocol() { return testing::StatusProtocolLines(dir_.File("ftp_protocol.txt")); }
  std::string MakeLocal(const std::string& name, const std::string& bytes) {
    WriteFileBytes(dir_.File(name), bytes);
    return dir_.File(name);
  }

  TempDir dir_;
  testing::TestProgram test_;
  ScriptedFtpServer server_;
  std::unique_ptr<TcpStreamFactory> factory_;
  std::shared_ptr<QZ_IPcamera> camera_;
  std::vector<uint32_t> waits_;
};

TEST_F(FtpUploadTest, WrongPasswordTriesThreeTimesAndQuitsWithoutLogout) {
  // One failed logon per try, three in all.
  for (int i = 0; i < 3; ++i) {
    server_.Reply({"331 Password required"});
    server_.Reply({"530 Login incorrect."});
  }
  camera_->EditSettings([&](CameraSettings& s) { s.ftp_send_detection_picture = true; });
  EXPECT_FALSE(Run());
  EXPECT_EQ(Protocol(), (Lines{"", "login to FTP server !", "530 Login incorrect.",
                               "try once more ...", "530 Login incorrect.", "try once more ...",
                               "530 Login incorrect.", "quit without connection !"}));
  // Two waits of 2000 ms, one before each retry, and none after the last try.
  EXPECT_EQ(waits_, (std::vector<uint32_t>{2000, 2000}));
  // Each failed logon closes its own control connection.
  EXPECT_EQ(server_.control_closes, 3);
  EXPECT_EQ(server_.data_connections, 0);
}

TEST_F(FtpUploadTest, TemporaryNameAppliesToJpegNamesOnly) {
  camera_->EditSettings([&](CameraSettings& s) {
    s.ftp_send_files = true;
    s.ftp_temp_name_upload = true;
  });
  const std::string picture = MakeLocal("motion_cam1.jpg", "jpeg bytes");
  const std::string video = MakeLocal("clip.avi", "avi bytes");
  ASSERT_TRUE(
      SaveListBox({picture, video}, dir_.File(camera_->settings().ftp_send_list_file)).ok());
  ScriptLogon();
  ScriptUpload();
  // The target name is deleted before the rename; a 550 here does not stop the RNFR and RNTO that
  // follow.
  server_.Reply({"550 No such file"});
  server_.Reply({"350 Ready for RNTO"});
  server_.Reply({"250 Rename successful"});
  // The .avi goes up under its own name, with no temporary name and no rename.
  ScriptUpload();

  EXPECT_TRUE(Run());
  EXPECT_EQ(
      server_.commands,
      (Lines{"USER cam", "PASS secret", "TYPE I", "PASV", "STOR dummy.dat", "DELE motion_cam1.jpg",
             "RNFR dummy.dat", "RNTO motion_cam1.jpg", "TYPE I", "PASV", "STOR clip.avi", "QUIT"}));
  EXPECT_EQ(server_.uploads, (Lines{"jpeg bytes", "avi bytes"}));
  EXPECT_EQ(Protocol(), (Lines{"", "login to FTP server !", "login OK !", "uploading file(s) !",
                               "upload: " + picture, "upload: " + video,
                               "uploading file(s) finished !", "logout from FTP server !"}));
}

TEST_F(FtpUploadTest, FailedRenameIsLoggedAndKeepsTheLocalFile) {
  camera_->EditSettings([&](CameraSettings& s) {
    s.ftp_send_detection_picture = true;
    s.ftp_temp_name_upload = true;
    s.ftp_delete_after_sending = true;
  });
  const std::string picture = MailPictureName(*camera_);
  WriteFileBytes(picture, "jpeg bytes");
  ScriptLogon();
  ScriptUpload();
  // The DELE of the target succeeds, then RNTO is refused with 553.
  server_.Reply({"250 Deleted"});
  server_.Reply({"350 Ready for RNTO"});
  server_.Reply({"553 Rename refused"});

  EXPECT_FALSE(Run());
  const std::string name = std::filesystem::path(picture).filename().string();
  EXPECT_EQ(Protocol(), (Lines{"", "login to FTP server !", "login OK !", "uploading file(s) !",
                               "upload: motion_cam1.jpg",
                               "rename dummy.dat to " + name + " failed !", "553 Rename refused",
                               "uploading file(s) finished !", "logout from FTP server !"}));
  // The rename failed, so delete-after-sending keeps the local picture.
  EXPECT_EQ(ReadFileBytes(picture), "jpeg bytes");
}

TEST_F(FtpUploadTest, EmptyListStillUploadsTheDetectionPicture) {
  camera_->EditSettings([&](CameraSettings& s) {
    s.ftp_send_files = true;
    s.ftp_send_detection_picture = true;
  });
  const std::string picture = MailPictureName(*camera_);
  WriteFileBytes(picture, "detected");
  ScriptLogon();
  ScriptUpload();

  EXPECT_TRUE(Run());
  EXPECT_EQ(server_.uploads, (Lines{"detected"}));
  // No list file exists, so the list part logs that there is nothing to send, yet the detection
  // picture still goes up.
  EXPECT_EQ(Protocol(), (Lines{"", "login to FTP server !", "login OK !", "uploading file(s) !",
                               "no files to transfer !", "upload: motion_cam1.jpg",
                               "uploading file(s) finished !", "logout from FTP server !"}));
}

TEST_F(FtpUploadTest, CaptureOfTheCurrentPictureGoesUpUnderItsName) {
  {
    // The current picture is written under its lock: 4 x 2 pixels at 24 bits, 3 bytes each, 24
    // bytes in all.
    MutexLock guard(camera_->picture_lock());
    camera_->picture_current.Edit().width = 4;
    camera_->picture_current.Edit().height = 2;
    camera_->picture_current.Edit().bits = 24;
    camera_->picture_current.Edit().pixels.assign(4 * 2 * 3, 0x80);
  }
  camera_->EditSettings([&](CameraSettings& s) { s.ftp_send_capture = true; });
  // The path the capture is saved under; its file name becomes the STOR name.
  const std::string capture = ManualPictureName(*camera_);
  ScriptLogon();
  ScriptUpload();
  EXPECT_TRUE(Run());
  const std::string name = std::filesystem::path(capture).filename().string();
  EXPECT_EQ(server_.commands,
            (Lines{"USER cam", "PASS secret", "TYPE I", "PASV", "STOR " + name, "QUIT"}));
  // The picture as captured for this job, also left under its public name.
  ASSERT_EQ(server_.uploads.size(), 1u);
  EXPECT_EQ(server_.uploads[0].substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(server_.uploads[0], ReadFileBytes(capture));
}

TEST_F(FtpUploadTest, DetectionPictureIsTheOneOfItsDetection) {
  camera_->EditSettings([&](CameraSettings& s) {
    s.ftp_send_detection_picture = true;
    s.ftp_delete_after_sending = true;
  });
  const std::string picture = MailPictureName(*camera_);
  WriteFileBytes(picture, "this detection");
  // The job is made now, while the file holds this detection's bytes.
  const FtpJob job = MakeFtpJob(*camera_);
  // A later detection rewrites the file (same size) while the job waits for its turn.
  WriteFileBytes(picture, "next detection");
  ScriptLogon();
  ScriptUpload();
  EXPECT_TRUE(SendFtp(*camera_, job, nullptr));
  EXPECT_EQ(server_.uploads, (Lines{"this detection"}));
  // The delete after sending leaves the next detection's picture for its own jobs.
  EXPECT_EQ(ReadFileBytes(picture), "next detection");

  // Missing when the job was made: the upload fails with the file's text.
  std::filesystem::remove(picture);
  ScriptLogon();
  // Only the logon is scripted, because the job made without the file never reaches STOR.
  EXPECT_FALSE(SendFtp(*camera_, MakeFtpJob(*camera_), nullptr));
  const Lines lines = Protocol();
  ASSERT_GE(lines.size(), 3u);
  // The local-file text sits third from the end of the protocol.
  EXPECT_EQ(lines[lines.size() - 3], "Unable to open file on local machine");
}

TEST_F(FtpUploadTest, DeleteAfterSendingKeepsFilesThatFailed) {
  camera_->EditSettings([&](CameraSettings& s) {
    s.ftp_send_files = true;
    s.ftp_delete_after_sending = true;
    s.ftp_passive = false;  // the switch selects active mode
  });
  const std::string refused = MakeLocal("a.txt", "first");
  const std::string sent = MakeLocal("b.txt", "second");
  const std::string missing = dir_.File("gone.txt");
  // List order is send order: the refused file, then the missing one, then the one that goes up.
  ASSERT_TRUE(
      SaveListBox({refused, missing, sent}, dir_.File(camera_->settings().ftp_send_list_file))
          .ok());
  ScriptLogon();
  server_.Reply({"200 Type set to I"});
  // Active mode: PORT takes the place of PASV in each upload.
  server_.Reply({"200 PORT command successful"});
  // STOR of a.txt is refused. The missing gone.txt sends no commands, so the next script serves
  // b.txt.
  server_.Reply({"553 Permission denied"});
  server_.Reply({"200 Type set to I"});
  server_.Reply({"200 PORT command successful"});
  server_.Reply({"150 Opening data connection", "226 Transfer complete"});

  // One failed file makes the whole run report failure even though b.txt went up.
  EXPECT_FALSE(Run());
  EXPECT_TRUE(std::filesystem::exists(refused));
  EXPECT_FALSE(std::filesystem::exists(sent));
  EXPECT_EQ(server_.uploads, (Lines{"second"}));
  const Lines lines = Protocol();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "553 Permission denied"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Unable to open file on local machine"),
            lines.end());
  // After USER, PASS and TYPE comes PORT, naming the fake listener's port 5001 = 19 * 256 + 137.
  EXPECT_EQ(server_.commands[3], "PORT 127,0,0,1,19,137");
}

TEST_F(FtpUploadTest, MissingFolderUploadsNothingAndLogsOff) {
  camera_->EditSettings([&](CameraSettings& s) {
    s.ftp_directory = "missing";
    s.ftp_send_detection_picture = true;
  });
  WriteFileBytes(MailPictureName(*camera_), "detected");
  ScriptLogon();
  // CWD into the missing folder fails, so no TYPE or STOR follows, but QUIT still does.
  server_.Reply({"550 missing: No such file or directory."});

  EXPECT_FALSE(Run());
  EXPECT_EQ(Protocol(),
            (Lines{"", "login to FTP server !", "login OK !", "change directory !",
                   "550 missing: No such file or directory.", "logout from FTP server !"}));
  EXPECT_EQ(server_.commands, (Lines{"USER cam", "PASS secret", "CWD missing", "QUIT"}));
}

TEST_F(FtpUploadTest, NothingIsWrittenWithTheProtocolSwitchOff) {
  // With transfer_protocols off, the run still succeeds but writes no protocol file.
  test_.program.settings.transfer_protocols = false;
  ScriptLogon();
  EXPECT_TRUE(Run());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("ftp_protocol.txt")));
}

TEST(FtpRemoteName, IsTheLastComponentOfThePath) {
  EXPECT_EQ(FtpRemoteName("/home/cam/pics/a.jpg"), "a.jpg");
  // Backslashes count as separators as well as slashes.
  EXPECT_EQ(FtpRemoteName("C:\\pics\\b.jpg"), "b.jpg");
  EXPECT_EQ(FtpRemoteName("c.jpg"), "c.jpg");
  // A trailing separator leaves an empty name.
  EXPECT_EQ(FtpRemoteName("/folder/"), "");
}

// Job starts: the count decides, and a started job gives its place back when it ends.
class FtpJobStartTest : public FtpUploadTest {
 protected:
  // Polls the pending-job count under its mutex every 10 ms, up to 1000 times (about 10 seconds),
  // and fails the test if the count never reaches zero.
  void WaitForNoJobs() {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> guard(test_.program.ftp_jobs_mutex);
        if (test_.program.ftp_jobs == 0) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "FTP job did not end";
  }
};

TEST_F(FtpJobStartTest, TransferNowDoesNothingWhileAJobIsPending) {
  ScriptLogon();
  {
    // The running job waits for the sending lock, so it stays pending.
    std::lock_guard<std::mutex> busy(test_.program.ftp_upload_mutex);
    // The job is counted and its thread started, but the thread blocks on ftp_upload_mutex, which
    // is held here.
    ASSERT_TRUE(StartFtpJob(*camera_));
    // StartFtpThread refuses while a job is counted as pending.
    EXPECT_FALSE(StartFtpThread(*camera_));
    std::lock_guard<std::mutex> guard(test_.program.ftp_jobs_mutex);
    EXPECT_EQ(test_.program.ftp_jobs, 1);
  }
  // Leaving the scope frees both locks, so the job finishes and gives back its count.
  WaitForNoJobs();
  EXPECT_EQ(server_.connects.size(), 1u);
  // The camera has nothing set to send, so the job only logs on and quits.
  EXPECT_EQ(server_.commands, (Lines{"USER cam", "PASS secret", "QUIT"}));

  ScriptLogon();
  // With no job pending, the thread starts and makes the second connection.
  ASSERT_TRUE(StartFtpThread(*camera_));
  WaitForNoJobs();
  EXPECT_EQ(server_.connects.size(), 2u);
}

TEST_F(FtpJobStartTest, DetectionJobsStopAtTheLimit) {
  {
    std::lock_guard<std::mutex> guard(test_.program.ftp_jobs_mutex);
    // The count is filled to the limit by hand.
    test_.program.ftp_jobs = ProgramState::kMaxJobs;
  }
  EXPECT_FALSE(StartFtpJob(*camera_));
  // The dropped job is logged with the pending count.
  EXPECT_EQ(Protocol(), (Lines{"FTP job dropped: 10 jobs pending"}));
  {
    std::lock_guard<std::mutex> guard(test_.program.ftp_jobs_mutex);
    EXPECT_EQ(test_.program.ftp_jobs, ProgramState::kMaxJobs);
    // One place below the limit lets exactly one job start.
    test_.program.ftp_jobs = ProgramState::kMaxJobs - 1;
  }
  ScriptLogon();
  EXPECT_TRUE(StartFtpJob(*camera_));
  {
    std::lock_guard<std::mutex> guard(test_.program.ftp_jobs_mutex);
    test_.program.ftp_jobs -= ProgramState::kMaxJobs - 1;  // the fictitious ones end
  }
  WaitForNoJobs();
  // Only the one real job connected.
  EXPECT_EQ(server_.connects.size(), 1u);
}

// A held upload keeps only what failed for now, and each later try sends only what has not
// gone up: a file is never uploaded twice, a refused one never again.
TEST_F(FtpUploadTest, OnlyFilesThatFailedForNowAreHeldAndEachGoesUpOnce) {
  camera_->EditSettings([&](CameraSettings& s) { s.ftp_send_files = true; });
  const Lines names = {"a.txt", "b.txt", "c.txt", "d.txt"};
  Lines paths;
  for (const std::string& name : names) paths.push_back(MakeLocal(name, "bytes of " + name));
  ASSERT_TRUE(SaveListBox(paths, dir_.File(camera_->settings().ftp_send_list_file)).ok());
  // Queues TYPE, PASV and a single STOR reply that refuses the file before any data moves.
  const auto stor = [this](const std::string& reply) {
    server_.Reply({"200 Type set to I"});
    server_.Reply({"227 Entering Passive Mode (127,0,0,1,19,137)"});
    server_.Reply({reply});
  };
  ScriptLogon();
  ScriptUpload();                            // a
  stor("451 Local error, try again later");  // b: for now
  stor("550 Permission denied");             // c: for good
  stor("452 Disk full");                     // d: for now

  // SendFtpJob fills this with what failed for now: file names, their bytes as read during this
  // try, and the logon data to retry with.
  HeldUpload held;
  // a.txt goes up. The 451 on b.txt and the 452 on d.txt hold those files for a retry, while the
  // 550 refuses c.txt for good and drops it.
  EXPECT_EQ(SendFtpJob(*camera_, MakeFtpJob(*camera_), nullptr, &held), JobOutcome::kForNow);
  ASSERT_EQ(held.files.size(), 2u);
  EXPECT_EQ(held.files[0].name, "b.txt");
  EXPECT_EQ(held.files[0].bytes, "bytes of b.txt");
  EXPECT_EQ(held.files[1].name, "d.txt");
  EXPECT_EQ(held.password, "secret");

  // The files change meanwhile: the held copies are what goes up.
  for (const std::string& path : paths) WriteFileBytes(path, "rewritten");
  // ResendFtp sets one flag per held file once that file has gone up.
  std::vector<bool> done;
  // Cleared so that front() below is the first resent upload.
  server_.uploads.clear();
  ScriptLogon();
  ScriptUpload();       // b
  stor("421 Timeout");  // d: for now again
  // b.txt goes up, while d.txt meets a 421 and stays held.
  EXPECT_EQ(ResendFtp(test_.program, held, done, "try 2"), JobOutcome::kForNow);
  EXPECT_EQ(done, (std::vector<bool>{true, false}));

  // Cleared so the next check sees only the third try.
  server_.commands.clear();
  ScriptLogon();
  ScriptUpload();  // d
  EXPECT_EQ(ResendFtp(test_.program, held, done, "try 3"), JobOutcome::kDone);
  EXPECT_EQ(done, (std::vector<bool>{true, true}));
  // Only d.txt is stored, because b.txt is marked done and is not sent again.
  EXPECT_EQ(server_.commands,
            (Lines{"USER cam", "PASS secret", "TYPE I", "PASV", "STOR d.txt", "QUIT"}));
  // The held bytes went up, not the rewritten files.
  EXPECT_EQ(server_.uploads.front(), "bytes of b.txt");
  EXPECT_EQ(server_.uploads.back(), "bytes of d.txt");
}

}  // namespace
}  // namespace korvane
