// The FTP client and upload action against a real FTP server (pyftpdlib) on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/file_naming.h"
#include "core/camera.h"
#include "ftp/ftp_link.h"
#include "ftp/ftp_upload.h"
#include "mail/list_file.h"
#include "platform/tcp_stream.h"
#include "tests/support/detecting_camera.h"
#include "tests/support/fakes.h"
#include "tests/support/ftp_test_server.h"
#include "tests/support/run_tool.h"
#include "tests/support/status_protocol_lines.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::FtpTestServer;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// Generous: sanitizer builds are slow; only a broken path ever waits this long.
constexpr int kWaitMs = 60000;

// Fills size bytes from a linear congruential generator: each byte is the top eight bits of the
// next state. The seed is scaled and offset by one, so seed 0 still starts from state 1. The same
// size and seed always give the same bytes, and different seeds give different contents, so a file
// sent in one mode cannot pass for one sent in the other.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Lists only the entry names directly inside the folder, directories included, and sorts them so
// comparisons do not depend on the order the directory is read in.
Lines FilesIn(const std::string& folder) {
  Lines names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a fresh server that serves root_ to one user and logs every command it receives
// into server_commands.txt in the program folder.
class FtpServerTest : public ::testing::Test {
 protected:
  FtpServerTest()
      : server_(root_.path(), "lucky_user", "plomkis", 300, folder_.File("server_commands.txt")),
        tcp_(10000) {
    // The camera's connections go through a real TCP stream factory, and the program folder (with
    // its trailing slash) is where ftp_protocol.txt and the send lists are read and written.
    test_.program.services.tcp = &tcp_;
    test_.program.program_folder = folder_.path() + "/";
    test_.program.settings.transfer_protocols = true;
    camera_ = test_.AddCamera();
    camera_->EditSettings([&](CameraSettings& s) {
      s.ftp_host = "127.0.0.1";
      s.ftp_port = server_.port();
    });
  }
  // A zero port means pyftpdlib never started, so stop here instead of failing every later check
  // with connection errors.
  void SetUp() override { ASSERT_NE(server_.port(), 0) << "pyftpdlib did not start"; }

  bool Run() {
    // Builds the job from the camera's current settings, so settings edited in a test take effect
    // on the next run; progress reports are ignored.
    return SendFtp(*camera_, MakeFtpJob(*camera_), [](uint32_t) {});
  }
  Lines Protocol() { return testing::StatusProtocolLines(folder_.File("ftp_protocol.txt")); }
  // The commands the server received since the last call, those of the given names only.
  Lines ServerSaw(const Lines& names) {
    const std::string path = folder_.File("server_commands.txt");
    Lines seen;
    std::istringstream log(ReadFileBytes(path));
    for (std::string line; std::getline(log, line);) {
      if (std::find(names.begin(), names.end(), line) != names.end()) seen.push_back(line);
    }
    // Removing the log makes the next call see only newer commands, so ServerSaw({}) just clears
    // it before a run.
    fs::remove(path);
    return seen;
  }

  // The members are built in declaration order, and root_ and folder_ come before server_, whose
  // constructor uses both paths.
  TempDir root_;    // what the server serves
  TempDir folder_;  // the program folder
  FtpTestServer server_;
  PosixTcpStreamFactory tcp_;
  testing::TestProgram test_;
  std::shared_ptr<QZ_IPcamera> camera_;
};

TEST_F(FtpServerTest, PassiveAndActiveTransfersAreByteIdentical) {
  CFtpLink link(tcp_);
  ASSERT_TRUE(FtpLogon(link, "127.0.0.1", server_.port(), "lucky_user", "plomkis").ok())
      << link.reply_text();
  // Three MiB plus an odd 17-byte tail, so the file spans many reads and does not end on a round
  // size.
  const std::string content = Pattern(3 * 1024 * 1024 + 17, 1);
  WriteFileBytes(folder_.File("up.bin"), content);

  ASSERT_TRUE(link.Transfer("passive.bin", folder_.File("up.bin"), true, false).ok())
      << link.reply_text();
  ASSERT_TRUE(link.Transfer("active.bin", folder_.File("up.bin"), false, false).ok())
      << link.reply_text();
  EXPECT_TRUE(ReadFileBytes(root_.File("passive.bin")) == content);
  EXPECT_TRUE(ReadFileBytes(root_.File("active.bin")) == content);

  // A false third argument asks for an active (PORT) data connection and a true fourth argument
  // makes it a download. Upload and Download open passive (PASV) connections, which gives the
  // expected order PASV, PORT, PORT, PASV, then PASV for the empty upload and PASV for the failed
  // download.
  ASSERT_TRUE(link.Transfer("active.bin", folder_.File("down_active.bin"), false, true).ok())
      << link.reply_text();
  ASSERT_TRUE(link.Download("passive.bin", folder_.File("down_passive.bin")).ok())
      << link.reply_text();
  EXPECT_TRUE(ReadFileBytes(folder_.File("down_active.bin")) == content);
  EXPECT_TRUE(ReadFileBytes(folder_.File("down_passive.bin")) == content);

  // An empty file is a transfer too, and replaces what was there.
  WriteFileBytes(folder_.File("empty"), "");
  WriteFileBytes(root_.File("empty"), "older");
  EXPECT_TRUE(link.Upload("empty", folder_.File("empty")).ok());
  EXPECT_TRUE(fs::exists(root_.File("empty")));
  EXPECT_EQ(ReadFileBytes(root_.File("empty")), "");
  // A missing remote file fails with a 550 reply and leaves no local file behind.
  EXPECT_FALSE(link.Download("nothing-here", folder_.File("nothing")).ok());
  EXPECT_EQ(link.reply_text().substr(0, 3), "550");
  EXPECT_FALSE(fs::exists(folder_.File("nothing")));
  EXPECT_TRUE(link.Logoff().ok());
  // Each transfer opened its data connection the way it was asked to.
  EXPECT_EQ(ServerSaw({"PASV", "PORT", "EPSV", "EPRT"}),
            (Lines{"PASV", "PORT", "PORT", "PASV", "PASV", "PASV"}));
}

TEST_F(FtpServerTest, UploadJobInBothModesAndTemporaryName) {
  // The remote folder is removed at the end of each pass, so the active pass starts from an empty
  // server just like the passive one.
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    fs::create_directory(root_.File("pics"));
    camera_->EditSettings([&](CameraSettings& s) {
      s.ftp_passive = passive;
      s.ftp_directory = "pics";
      s.ftp_temp_name_upload = true;
      s.ftp_send_files = true;
      s.ftp_send_detection_picture = true;
    });
    const std::string picture = MailPictureName(*camera_);
    const std::string picture_bytes = Pattern(200000, passive ? 2 : 3);
    WriteFileBytes(picture, picture_bytes);
    const std::string video = folder_.File("clip.avi");
    WriteFileBytes(video, Pattern(300000, 4));
    // The list file names the clip, so the job sends it along with the detection picture.
    ASSERT_TRUE(SaveListBox({video}, folder_.File(camera_->settings().ftp_send_list_file)).ok());
    // An older picture of the same name is replaced.
    const std::string remote = fs::path(picture).filename().string();
    WriteFileBytes(root_.File("pics/" + remote), "older");

    // Clears the server log so only this pass's data connections are counted.
    ServerSaw({});
    EXPECT_TRUE(Run()) << ReadFileBytes(folder_.File("ftp_protocol.txt"));
    const std::string mode = passive ? "PASV" : "PORT";
    // Two uploads, the picture and the clip, each opened its data connection in the chosen mode
    // and never with EPSV or EPRT.
    EXPECT_EQ(ServerSaw({"PASV", "PORT", "EPSV", "EPRT"}), (Lines{mode, mode}));
    // Only the two final names remain, so with temporary-name upload no temporary file is left
    // behind, and the older picture was overwritten.
    EXPECT_EQ(FilesIn(root_.File("pics")), (Lines{"clip.avi", remote}));
    EXPECT_TRUE(ReadFileBytes(root_.File("pics/" + remote)) == picture_bytes);
    EXPECT_TRUE(ReadFileBytes(root_.File("pics/clip.avi")) == ReadFileBytes(video));
    fs::remove_all(root_.File("pics"));
  }
}

TEST_F(FtpServerTest, MissingFolderUploadsNothing) {
  camera_->EditSettings([&](CameraSettings& s) {
    s.ftp_directory = "no-such-folder";
    s.ftp_send_detection_picture = true;
  });
  WriteFileBytes(MailPictureName(*camera_), "picture");

  // The folder change fails, so the job logs out without uploading.
  EXPECT_FALSE(Run());
  const Lines lines = Protocol();
  // The six protocol lines end with the change-directory line, the server's 550 reply and the
  // logout; the root stays empty because the missing folder is never created.
  ASSERT_EQ(lines.size(), 6u) << ReadFileBytes(folder_.File("ftp_protocol.txt"));
  EXPECT_EQ(lines[3], "change directory !");
  EXPECT_EQ(lines[4].substr(0, 4), "550 ");
  EXPECT_EQ(lines[5], "logout from FTP server !");
  EXPECT_TRUE(FilesIn(root_.path()).empty());
}

TEST_F(FtpServerTest, WrongPasswordGivesThreeAttempts) {
  camera_->EditSettings([&](CameraSettings& s) {
    s.ftp_password = "wrong";
    s.ftp_send_detection_picture = true;
  });
  WriteFileBytes(MailPictureName(*camera_), "picture");

  // Each logon is refused with 530. The two retries show up as "try once more ..." and the job
  // gives up after the third attempt.
  EXPECT_FALSE(Run());
  const Lines lines = Protocol();
  ASSERT_EQ(lines.size(), 8u) << ReadFileBytes(folder_.File("ftp_protocol.txt"));
  for (size_t i : {2u, 4u, 6u}) EXPECT_EQ(lines[i].substr(0, 4), "530 ") << lines[i];
  EXPECT_EQ(lines[3], "try once more ...");
  EXPECT_EQ(lines[5], "try once more ...");
  EXPECT_EQ(lines[7], "quit without connection !");
  EXPECT_TRUE(FilesIn(root_.path()).empty());
  // Three logons reached the server, and nothing else did.
  EXPECT_EQ(ServerSaw({"USER", "PASS", "STOR", "PASV", "PORT"}),
            (Lines{"USER", "PASS", "USER", "PASS", "USER", "PASS"}));
}

TEST_F(FtpServerTest, DeleteAfterSendingRemovesOnlyUploadedFiles) {
  camera_->EditSettings([&](CameraSettings& s) {
    s.ftp_send_files = true;
    s.ftp_delete_after_sending = true;
  });
  // A folder of that name on the server makes the server refuse the upload.
  fs::create_directory(root_.File("taken"));
  const std::string sent = folder_.File("sent.txt");
  fs::create_directory(folder_.File("local"));
  const std::string refused_file = folder_.File("local/taken");
  WriteFileBytes(sent, "goes up");
  WriteFileBytes(refused_file, "stays");
  // The refused file is listed first, so this also checks that one failed upload does not stop the
  // files after it.
  ASSERT_TRUE(
      SaveListBox({refused_file, sent}, folder_.File(camera_->settings().ftp_send_list_file)).ok());

  // The run reports failure because one upload failed, but sent.txt still went up and only it was
  // deleted locally.
  EXPECT_FALSE(Run());
  EXPECT_FALSE(fs::exists(sent));
  EXPECT_EQ(ReadFileBytes(refused_file), "stays");
  EXPECT_EQ(ReadFileBytes(root_.File("sent.txt")), "goes up");
}

TEST_F(FtpServerTest, FolderInTheUploadListIsNeitherSentNorDeleted) {
  camera_->EditSettings([&](CameraSettings& s) {
    s.ftp_send_files = true;
    s.ftp_delete_after_sending = true;
  });
  fs::create_directory(folder_.File("shots"));
  WriteFileBytes(folder_.File("sent.txt"), "goes up");
  // Relative names in the list resolve against the program folder, where both shots and sent.txt
  // were made.
  ASSERT_TRUE(
      SaveListBox({"shots", "sent.txt"}, folder_.File(camera_->settings().ftp_send_list_file))
          .ok());

  EXPECT_FALSE(Run());
  // The folder cannot be opened as a file. The job logs that and moves on, so sent.txt is still
  // sent, and the run fails overall.
  EXPECT_EQ(Protocol(),
            (Lines{"", "login to FTP server !", "login OK !", "uploading file(s) !",
                   "upload: shots", "Unable to open file on local machine", "upload: sent.txt",
                   "uploading file(s) finished !", "logout from FTP server !"}));
  EXPECT_EQ(FilesIn(root_.path()), (Lines{"sent.txt"}));  // no empty "shots"
  EXPECT_TRUE(fs::is_directory(folder_.File("shots")));
  EXPECT_FALSE(fs::exists(folder_.File("sent.txt")));
}

TEST_F(FtpServerTest, TransferNowWhileAJobIsPendingDoesNothing) {
  camera_->EditSettings([&](CameraSettings& s) { s.ftp_send_detection_picture = true; });
  WriteFileBytes(MailPictureName(*camera_), "picture");
  {
    // Holding ftp_upload_mutex keeps the first job pending while the second start is tried, and
    // that second start is refused.
    std::lock_guard<std::mutex> busy(test_.program.ftp_upload_mutex);
    ASSERT_TRUE(StartFtpJob(*camera_));
    EXPECT_FALSE(StartFtpThread(*camera_));
  }
  // Waits up to ten seconds for the pending job to finish once the lock is released; if it never
  // does, the checks below report it.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> guard(test_.program.ftp_jobs_mutex);
      if (test_.program.ftp_jobs == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One job ran: one logon in the protocol and the picture on the server.
  const Lines lines = Protocol();
  // Exactly one logon means the refused start did not queue a second job.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "login to FTP server !"), 1);
  EXPECT_EQ(FilesIn(root_.path()),
            (Lines{fs::path(MailPictureName(*camera_)).filename().string()}));
}

TEST_F(FtpServerTest, DetectionOnTheDemoCameraUploadsItsPicture) {
  testing::DetectingCamera detecting(test_, KORVANE_TESTCAM_PATH, folder_.path());
  ASSERT_TRUE(detecting.running());
  QZ_IPcamera& camera = *detecting.camera;
  camera.EditSettings([&](CameraSettings& s) {
    s.ftp_host = "127.0.0.1";
    s.ftp_port = server_.port();
    s.action_ftp = true;
    s.ftp_send_detection_picture = true;
    s.ftp_temp_name_upload = true;
  });
  // The camera's FTP settings must be edited before detection starts so the detection's job uses
  // the test server.
  detecting.Start();
  ASSERT_TRUE(detecting.Show(false));
  ASSERT_TRUE(detecting.Show(true));
  EXPECT_GE(detecting.Stop(), 1u);
  // The uploads run in the background, so the file checks wait until no FTP job remains.
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> guard(test_.program.ftp_jobs_mutex);
        return test_.program.ftp_jobs == 0;
      },
      kWaitMs));

  const std::string picture = MailPictureName(camera);
  const std::string remote = fs::path(picture).filename().string();
  EXPECT_EQ(FilesIn(root_.path()), (Lines{remote}))
      << ReadFileBytes(folder_.File("ftp_protocol.txt"));
  // A test thread started by the last heartbeat may still be rewriting the local picture; it
  // does so under the camera lock.
  std::string local;
  // The wait ends only when no test is rewriting the picture, and the picture is read under the
  // same lock, so the local bytes are a finished picture.
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        MutexLock guard(camera.picture_lock());
        if (camera.TestBusy()) return false;
        local = ReadFileBytes(picture);
        return true;
      },
      kWaitMs));
  EXPECT_TRUE(ReadFileBytes(root_.File(remote)) == local);
  // Someone else's JPEG reader takes the uploaded picture.
  std::string output;
  EXPECT_EQ(testing::RunPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                               "im.load()\nprint(im.format, im.size[0], im.size[1])",
                               testing::ShellQuote(root_.File(remote)), output),
            0);
  // The uploaded file is a complete JPEG of the test camera's 80x60 pictures.
  EXPECT_EQ(output, "JPEG 80 60\n");
}

}  // namespace
}  // namespace korvane
