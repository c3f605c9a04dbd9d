#include "mail/email_action.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "actions/file_naming.h"
#include "core/camera.h"
#include "mail/list_file.h"
#include "tests/mail/scripted_smtp_server.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::ScriptedSmtpServer;
using testing::TempDir;
using testing::WriteFileBytes;

// A mail without its Message-ID line, which each mail has of its own.
std::string WithoutId(const std::string& mail) {
  const size_t at = mail.find("\r\nMessage-ID: <");
  EXPECT_NE(at, std::string::npos);
  return at == std::string::npos ? mail
                                 : mail.substr(0, at) + mail.substr(mail.find("\r\n", at + 2));
}

class EmailAction : public ::testing::Test {
 protected:
  EmailAction() : factory_(server_.Factory()) {
    t_.program.program_folder = dir_.path() + "/";
    t_.program.settings.transfer_protocols = true;
    t_.program.services.tcp = factory_.get();
    camera_ = t_.AddCamera();
    camera_->EditSettings([&](CameraSettings& s) {
      s.smtp_host = "mail.test:2525";
      s.email_sender = "cam@test";
      s.email_address_file = "address.dat";
      s.email_attach_list_file = "attach.dat";
      s.email_body = "Look at the picture ...";
    });
  }

  bool Send() {
    return SendEmail(*camera_, MakeEmailJob(*camera_),
                     [this](uint32_t ms) { waits_.push_back(ms); });
  }
  std::string Protocol() { return ReadFileBytes(dir_.File("email_protocol.txt")); }
  // The camera's mail server to the caller alone, as another sending has it.
  std::shared_ptr<ServerQueues::Place> TakeServer() {
    std::shared_ptr<ServerQueues::Place> place =
        t_.program.servers.Enter(MailServerKey(camera_->settings().smtp_host), INT_MAX, false);
    EXPECT_EQ(place->WaitTurn(), ServerQueues::Turn::kGo);
    return place;
  }
  // Positions of the attachments' names in the first delivered mail, in mail order.
  std::vector<std::string> AttachedNames() {
    std::vector<std::string> names;
    if (server_.messages.empty()) return names;
    const std::string& mail = server_.messages[0];
    const std::string key = "Content-Disposition: attachment; filename=";
    for (size_t at = mail.find(key); at != std::string::npos; at = mail.find(key, at + 1)) {
      const size_t start = at + key.size();
      names.push_back(mail.substr(start, mail.find("\r\n", start) - start));
    }
    return names;
  }
  void GivePicture() {
    MutexLock guard(camera_->picture_lock());
    camera_->picture_current.Edit().width = 4;
    camera_->picture_current.Edit().height = 2;
    camera_->picture_current.Edit().bits = 24;
    camera_->picture_current.Edit().pixels.assign(4 * 2 * 3, 0x80);
  }

  TempDir dir_;
  testing::TestProgram t_;
  ScriptedSmtpServer server_;
  std::unique_ptr<TcpStreamFactory> factory_;
  std::shared_ptr<QZ_IPcamera> camera_;
  std::vector<uint32_t> waits_;
};

TEST_F(EmailAction, SendsOneMailWithAttachmentsInOrderAndDeletesThem) {
  ASSERT_TRUE(SaveListBox({"a@test", "Bob <b@test>"}, dir_.File("address.dat")).ok());
  WriteFileBytes(dir_.File("one.bin"), "first file");
  WriteFileBytes(dir_.File("two.bin"), "second file");
  ASSERT_TRUE(SaveListBox({dir_.File("one.bin"), "two.bin"}, dir_.File("attach.dat")).ok());
  const std::string detection = MailPictureName(*camera_);
  WriteFileBytes(detection, "jpeg bytes");
  GivePicture();
  camera_->EditSettings([&](CameraSettings& s) {
    s.email_attach_files = true;
    s.email_attach_detection_picture = true;
    s.email_attach_capture = true;
    s.email_delete_after_sending = true;
  });
  const std::string capture = ManualPictureName(*camera_);
  server_.AcceptAll(2);

  EXPECT_TRUE(Send());
  EXPECT_EQ(server_.connects, std::vector<std::string>{"mail.test:2525"});
  ASSERT_GE(server_.commands.size(), 5u);
  EXPECT_EQ(server_.commands[2], "RCPT TO: <a@test>");
  EXPECT_EQ(server_.commands[3], "RCPT TO: <b@test>");
  EXPECT_EQ(server_.commands.back(), "QUIT");
  const std::string capture_name = std::filesystem::path(capture).filename().string();
  const std::string detection_name = std::filesystem::path(detection).filename().string();
  EXPECT_EQ(AttachedNames(),
            (std::vector<std::string>{"one.bin", "two.bin", detection_name, capture_name}));
  EXPECT_LT(server_.messages[0].find("Look at the picture"), server_.messages[0].find("one.bin"));
  EXPECT_EQ(Protocol(),
            "\n"
            "prepare email sending ! [ 01/05/2012 at 08:30:05 AM ]\n"
            "attach: " +
                dir_.File("one.bin") +
                " [ 01/05/2012 at 08:30:05 AM ]\n"
                "attach: two.bin [ 01/05/2012 at 08:30:05 AM ]\n"
                "attach: " +
                detection_name +  // the name as the user knows it, not a path
                " [ 01/05/2012 at 08:30:05 AM ]\n"
                "attach: " +
                capture +
                " [ 01/05/2012 at 08:30:05 AM ]\n"
                "try to connect to smtp server ! [ 01/05/2012 at 08:30:05 AM ]\n"
                "connection OK ! [ 01/05/2012 at 08:30:05 AM ]\n"
                "email sending OK ! [ 01/05/2012 at 08:30:05 AM ]\n");
  for (const std::string& sent : {dir_.File("one.bin"), dir_.File("two.bin"), detection, capture}) {
    EXPECT_FALSE(std::filesystem::exists(sent)) << sent;
  }
  EXPECT_TRUE(std::filesystem::exists(dir_.File("attach.dat")));
  EXPECT_TRUE(waits_.empty());
}

TEST_F(EmailAction, DeletesOnlyWhatWentOut) {
  ASSERT_TRUE(SaveListBox({"a@test"}, dir_.File("address.dat")).ok());
  WriteFileBytes(dir_.File("listed.bin"), "x");
  ASSERT_TRUE(SaveListBox({dir_.File("listed.bin")}, dir_.File("attach.dat")).ok());
  // Attach files off: the listed file stays. The capture fails (no picture): an older file of
  // its name stays too.
  const std::string capture = ManualPictureName(*camera_);
  WriteFileBytes(capture, "older picture");
  camera_->EditSettings([&](CameraSettings& s) {
    s.email_attach_capture = true;
    s.email_delete_after_sending = true;
  });
  server_.AcceptAll(1);
  EXPECT_TRUE(Send());
  EXPECT_TRUE(AttachedNames().empty());
  EXPECT_TRUE(std::filesystem::exists(dir_.File("listed.bin")));
  EXPECT_EQ(ReadFileBytes(capture), "older picture");
}

TEST_F(EmailAction, DetectionPictureIsTheOneOfItsDetection) {
  ASSERT_TRUE(SaveListBox({"a@test"}, dir_.File("address.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) {
    s.email_attach_detection_picture = true;
    s.email_delete_after_sending = true;
  });
  const std::string picture = MailPictureName(*camera_);
  WriteFileBytes(picture, "abc");
  const EmailJob job = MakeEmailJob(*camera_);
  // The next detection rewrites the file (same size, maybe the same time stamp) before this
  // job is sent: the job sends its own picture and leaves the new one for the next job.
  WriteFileBytes(picture, "xyz");
  server_.AcceptAll(1);
  EXPECT_TRUE(SendEmail(*camera_, job, [](uint32_t) {}));
  ASSERT_EQ(AttachedNames(), std::vector<std::string>{std::filesystem::path(picture).filename()});
  EXPECT_NE(server_.messages[0].find("\r\n\r\nYWJj\r\n\r\n--"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(picture), "xyz");
}

// The pictures kept from before a detection go into its mail only with pre_pictures and
// pre_pictures_mail both set; otherwise the mail is byte for byte the one it was without them.
TEST_F(EmailAction, PicturesBeforeGoOnlyIntoAMailThatAsksForThem) {
  ASSERT_TRUE(SaveListBox({"a@test"}, dir_.File("address.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) { s.email_attach_detection_picture = true; });
  WriteFileBytes(MailPictureName(*camera_), "jpeg bytes");
  RingPicture kept;
  kept.sequence = 1;
  kept.width = 8;
  kept.height = 8;
  kept.bytes = std::make_shared<const std::vector<uint8_t>>(testing::MakeJpeg(8, 8, 200, 0, 0));
  camera_->pre_ring.Add(kept, 5);
  {
    MutexLock guard(camera_->picture_lock());
    camera_->detected_sequence = 2;
  }
  server_.AcceptAll(1);
  ASSERT_TRUE(SendEmail(*camera_, MakeEmailJob(*camera_), [](uint32_t) {}));
  const struct {
    int32_t pre_pictures;
    bool mail;
    bool attached;
  } cases[] = {{5, false, false}, {0, true, false}, {5, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pre_pictures) + (c.mail ? " mailed" : ""));
    camera_->EditSettings([&](CameraSettings& s) {
      s.pre_pictures = c.pre_pictures;
      s.pre_pictures_mail = c.mail;
    });
    server_.AcceptAll(1);
    ASSERT_TRUE(SendEmail(*camera_, MakeDetectionEmailJob(*camera_), [](uint32_t) {}));
    EXPECT_EQ(WithoutId(server_.messages.back()) == WithoutId(server_.messages.front()),
              !c.attached);
    EXPECT_EQ(server_.messages.back().find("_before_1.") != std::string::npos, c.attached);
  }
}

TEST_F(EmailAction, NoReceiversSendsNothing) {
  // A list of one empty entry joins to nothing, too.
  for (const ListModel& receivers : {ListModel{}, ListModel{""}}) {
    ASSERT_TRUE(SaveListBox(receivers, dir_.File("address.dat")).ok());
    t_.program.email_protocol_first_line = true;
    EXPECT_FALSE(Send());
    EXPECT_EQ(Protocol(),
              "\n"
              "prepare email sending ! [ 01/05/2012 at 08:30:05 AM ]\n"
              "no email receiver selected ! [ 01/05/2012 at 08:30:05 AM ]\n");
    EXPECT_EQ(server_.streams_created, 0);
  }
}

TEST_F(EmailAction, EmptyEntryBecomesAnEmptyRecipient) {
  ASSERT_TRUE(SaveListBox({"", "b@test"}, dir_.File("address.dat")).ok());
  server_.AcceptAll(2);
  EXPECT_TRUE(Send());
  ASSERT_GE(server_.commands.size(), 4u);
  EXPECT_EQ(server_.commands[2], "RCPT TO: <>");
  EXPECT_EQ(server_.commands[3], "RCPT TO: <b@test>");
}

TEST_F(EmailAction, UnreachableServerIsTriedThreeTimesWithTwoWaits) {
  ASSERT_TRUE(SaveListBox({"a@test"}, dir_.File("address.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) {
    s.email_attach_detection_picture = true;  // missing file: logged as such, left out
  });
  server_.fail_connect = true;
  EXPECT_FALSE(Send());
  EXPECT_EQ(server_.connects.size(), 3u);
  EXPECT_EQ(waits_, (std::vector<uint32_t>{2000, 2000}));
  EXPECT_EQ(Protocol(),
            "\n"
            "prepare email sending ! [ 01/05/2012 at 08:30:05 AM ]\n"
            "attach: " +
                MailPictureShownName(*camera_) +
                " (can't read the file, not attached !) [ 01/05/2012 at 08:30:05 AM ]\n"
                "try to connect to smtp server ! [ 01/05/2012 at 08:30:05 AM ]\n"
                "Unable to connect to server [ 01/05/2012 at 08:30:05 AM ]\n"
                "Unable to connect to server [ 01/05/2012 at 08:30:05 AM ]\n"
                "Unable to connect to server [ 01/05/2012 at 08:30:05 AM ]\n"
                "can't establish a connection ! [ 01/05/2012 at 08:30:05 AM ]\n");
}

TEST_F(EmailAction, RefusedMailIsASendingErrorAndKeepsTheFiles) {
  ASSERT_TRUE(SaveListBox({"a@test"}, dir_.File("address.dat")).ok());
  WriteFileBytes(dir_.File("keep.bin"), "x");
  ASSERT_TRUE(SaveListBox({dir_.File("keep.bin")}, dir_.File("attach.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) {
    s.email_attach_files = true;
    s.email_delete_after_sending = true;
  });
  server_.replies = {{"250 hi\r\n"}, {"250 ok\r\n"},       {"250 ok\r\n"},
                     {"354 go\r\n"}, {"554 rejected\r\n"}, {"221 bye\r\n"}};
  EXPECT_FALSE(Send());
  EXPECT_TRUE(std::filesystem::exists(dir_.File("keep.bin")));
  EXPECT_NE(Protocol().find("connection OK ! [ 01/05/2012 at 08:30:05 AM ]\n"
                            "554 rejected [ 01/05/2012 at 08:30:05 AM ]\n"
                            "sending error ! [ 01/05/2012 at 08:30:05 AM ]\n"),
            std::string::npos)
      << Protocol();
  EXPECT_EQ(server_.commands.back(), "QUIT");
  EXPECT_FALSE(server_.open);
}

TEST_F(EmailAction, RefusedReceiverIsWrittenToTheProtocol) {
  ASSERT_TRUE(SaveListBox({"a@test", "gone@test"}, dir_.File("address.dat")).ok());
  server_.replies = {{"250 hi\r\n"}, {"250 ok\r\n"},   {"250 ok\r\n"}, {"550 no such user\r\n"},
                     {"354 go\r\n"}, {"250 sent\r\n"}, {"221 bye\r\n"}};
  EXPECT_TRUE(Send());
  EXPECT_NE(Protocol().find("connection OK ! [ 01/05/2012 at 08:30:05 AM ]\n"
                            "receiver refused: <gone@test>: 550 no such user [ 01/05/2012 at "
                            "08:30:05 AM ]\n"
                            "email sending OK !"),
            std::string::npos)
      << Protocol();
}

TEST_F(EmailAction, ExceptionInAJobIsItsErrorLineAndTheJobEnds) {
  // Memory running out inside a worker: the job ends with its error line, the program and
  // the job count go on.
  struct ThrowingFactory : TcpStreamFactory {
    std::unique_ptr<TcpStream> Create() override { throw std::bad_alloc(); }
  } throwing;
  t_.program.services.tcp = &throwing;
  ASSERT_TRUE(SaveListBox({"a@test"}, dir_.File("address.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) { s.action_email = true; });
  ASSERT_TRUE(StartEmailJob(*camera_));
  EXPECT_TRUE(testing::WaitUntil([&] {
    std::lock_guard<std::mutex> guard(t_.program.email_jobs_mutex);
    return t_.program.email_jobs == 0;
  }));
  TakeServer();  // the job's writes are seen
  EXPECT_NE(Protocol().find("try to connect to smtp server ! [ 01/05/2012 at 08:30:05 AM ]\n"
                            "sending error ! (std::bad_alloc) [ 01/05/2012 at 08:30:05 AM ]\n"),
            std::string::npos)
      << Protocol();
}

TEST_F(EmailAction, JobsAreCountedCappedAndSerialisedPerServer) {
  ASSERT_TRUE(SaveListBox({"a@test"}, dir_.File("address.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) { s.action_email = false; });
  EXPECT_FALSE(StartEmailJob(*camera_));
  camera_->EditSettings([&](CameraSettings& s) { s.action_email = true; });
  // Ten jobs pending for the server, whatever the spelling of its name.
  std::vector<std::shared_ptr<ServerQueues::Place>> pending;
  for (int i = 0; i < ProgramState::kMaxJobs; ++i) {
    pending.push_back(
        t_.program.servers.Enter(MailServerKey("MAIL.test:2525"), ProgramState::kMaxJobs, false));
    ASSERT_TRUE(pending.back());
  }
  EXPECT_FALSE(StartEmailJob(*camera_));  // an eleventh detection sends nothing
  EXPECT_EQ(Protocol(), "e-mail job dropped: 10 jobs pending [ 01/05/2012 at 08:30:05 AM ]\n");
  // Another server's mail is not held back by them.
  std::shared_ptr<QZ_IPcamera> other = t_.AddCamera();
  other->EditSettings([&](CameraSettings& s) {
    s.smtp_host = "mail.test:25";
    s.email_address_file = "address.dat";
    s.action_email = true;
  });
  server_.AcceptAll(1);
  EXPECT_TRUE(StartEmailJob(*other));
  EXPECT_TRUE(testing::WaitUntil([&] {
    std::lock_guard<std::mutex> guard(t_.program.email_jobs_mutex);
    return t_.program.email_jobs == 0;
  }));
  pending.clear();
  server_.AcceptAll(1);
  server_.AcceptAll(1);
  {
    // While another sending has the server, the jobs wait their turn.
    std::shared_ptr<ServerQueues::Place> sending = TakeServer();
    EXPECT_TRUE(StartEmailJob(*camera_));
    EXPECT_TRUE(StartEmailJob(*camera_));
    std::lock_guard<std::mutex> guard(t_.program.email_jobs_mutex);
    EXPECT_EQ(t_.program.email_jobs, 2);
    // The two jobs and the sending that has the server.
    EXPECT_EQ(t_.program.servers.Pending(MailServerKey(camera_->settings().smtp_host)), 3);
  }
  EXPECT_TRUE(testing::WaitUntil([&] {
    std::lock_guard<std::mutex> guard(t_.program.email_jobs_mutex);
    return t_.program.email_jobs == 0;
  }));
  TakeServer();
  EXPECT_EQ(server_.messages.size(), 3u);
}

TEST_F(EmailAction, JobKeepsADeletedCameraAlive) {
  ASSERT_TRUE(SaveListBox({"a@test"}, dir_.File("address.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) { s.action_email = true; });
  server_.AcceptAll(1);
  std::weak_ptr<QZ_IPcamera> weak = camera_;
  const std::string server = MailServerKey(camera_->settings().smtp_host);
  {
    std::shared_ptr<ServerQueues::Place> sending = TakeServer();
    ASSERT_TRUE(StartEmailJob(*camera_));
    t_.cameras.DeleteCamera(camera_);
    camera_.reset();
    EXPECT_FALSE(weak.expired());
  }
  EXPECT_TRUE(testing::WaitUntil([&] { return weak.expired(); }));
  t_.program.servers.Enter(server, INT_MAX, false)->WaitTurn();
  EXPECT_EQ(server_.messages.size(), 1u);
}

}  // namespace
}  // namespace korvane
