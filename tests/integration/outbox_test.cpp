// A detection's e-mail and upload that fail while their server is away wait in the outbox and
// arrive once each, with their own pictures, when it is back, also when the program ended in
// between; a refusal for good is not kept, nor anything while the camera's outbox is off. Real
// servers (aiosmtpd, pyftpdlib) on 127.0.0.1; every mail is read back with Python's email
// package.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/application.h"
#include "core/camera.h"
#include "core/camera_health.h"
#include "core/event_log.h"
#include "dispatch/health_alerts.h"
#include "dispatch/standard_detection_actions.h"
#include "mail/list_file.h"
#include "notify/held_jobs.h"
#include "notify/notifier.h"
#include "platform/tcp_stream.h"
#include "tests/support/detecting_camera.h"
#include "tests/support/fakes.h"
#include "tests/support/ftp_test_server.h"
#include "tests/support/korvane_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/smtp_test_server.h"
#include "tests/support/status_protocol_lines.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::ShellQuote;
using testing::TempDir;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr int kWaitMs = 120000;

// A port nobody listens on now: the server comes up there later.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

class LockedLog : public EventLog {
 public:
  int64_t Log(EventRecord record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.push_back(record.action + (record.ok ? " ok: " : " failed: ") + record.result);
    return static_cast<int64_t>(rows_.size());
  }
  void SetKeepDays(int) override {}
  void LogFile(WrittenFile) override {}
  void SetKeep(int64_t, bool) override {}
  std::vector<std::string> TakeMessages() override { return {}; }
  long Count(const std::string& start) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(rows_.begin(), rows_.end(),
                         [&](const std::string& row) { return row.rfind(start, 0) == 0; });
  }

 private:
  std::mutex mutex_;
  Lines rows_;
};

long CountStarting(const Lines& lines, const std::string& start) {
  return std::count_if(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// The SHA-1 of each file in folder, or of the attachments of each mail there (a line per mail),
// or the Message-ID of each mail there or of each job in an outbox, by Python; sorted.
constexpr const char* kDigests = R"PY(
import email, email.policy, hashlib, json, os, sys
for path in sorted(os.listdir(sys.argv[2])):
    path = os.path.join(sys.argv[2], path)
    if sys.argv[1] == "files":
        print(hashlib.sha1(open(path, "rb").read()).hexdigest())
        continue
    if sys.argv[1] == "outbox-ids":
        if path.endswith(".json"):
            print(json.load(open(path))["description"]["message_id"])
        continue
    if not path.endswith(".eml"):
        continue
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    assert not message.defects
    if sys.argv[1] == "mail-ids":
        print(message["Message-ID"])
        continue
    parts = [p for p in message.iter_parts() if p.get_content_type() != "text/plain"]
    print(" ".join(hashlib.sha1(p.get_payload(decode=True)).hexdigest() for p in parts))
)PY";

Lines Digests(const std::string& kind, const std::string& folder) {
  std::string output;
  EXPECT_EQ(testing::RunPython(kDigests, kind + " " + ShellQuote(folder), output), 0) << output;
  std::istringstream in(output);
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class OutboxTest : public ::testing::Test {
 protected:
  OutboxTest() : tcp_(10000) {
    test_.program.services.tcp = &tcp_;
    test_.program.program_folder = folder_.path() + "/";
    test_.program.settings.transfer_protocols = true;
    // Each job tries its server three times; the pauses between need not be real seconds.
    test_.program.network_deadlines.retry_wait_ms = 20;
    EXPECT_TRUE(SaveListBox({"one@korvane.test"}, folder_.File("address.dat")).ok());
  }
  ~OutboxTest() override { test_.program.services.notifications = nullptr; }

  // The notifier as the program starts it, on a clock the test moves.
  std::unique_ptr<Notifier> StartNotifier() {
    auto notifier = std::make_unique<Notifier>(clock_, &log_, folder_.path() + "/");
    ResendHeldJobs(*notifier, test_.program);
    notifier->Configure(test_.program.settings);
    test_.program.services.notifications = notifier.get();
    return notifier;
  }
  bool JobsEnded() {
    return testing::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> mail_guard(test_.program.email_jobs_mutex);
          std::lock_guard<std::mutex> ftp_guard(test_.program.ftp_jobs_mutex);
          return test_.program.email_jobs == 0 && test_.program.ftp_jobs == 0;
        },
        kWaitMs);
  }
  // Detections on the demo camera, each saving its picture into detections/ as well.
  uint32_t Detect(testing::DetectingCamera& detecting) {
    QZ_IPcamera& camera = *detecting.camera;
    camera.EditSettings([&](CameraSettings& s) { s.outbox = true; });
    fs::create_directory(folder_.File("detections"));
    camera.EditSettings([&](CameraSettings& s) {
      s.action_picture = true;
      s.picture_folder = "detections/";
      s.picture_name_mode = NameMode::kUserText;
      s.picture_user_text = "det";
      s.picture_add_number = true;
    });
    detecting.Start();
    // Each bright picture of its own shade, so each detection's picture is its own.
    for (const int shade : {0, 200, 0, 225, 0, 250, 0}) {
      EXPECT_TRUE(detecting.Serve(
          testing::MakeJpeg(80, 60, shade ? shade : 10, shade ? shade - 100 : 10, 10)));
    }
    const uint32_t detections = detecting.Stop();
    EXPECT_TRUE(JobsEnded());
    return detections;
  }
  // Every outbox file is the owner's alone.
  void ExpectPrivateOutbox(size_t jobs) {
    size_t descriptions = 0;
    for (const auto& entry : fs::directory_iterator(folder_.File("outbox"))) {
      struct stat info {};
      ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
      descriptions += entry.path().extension() == ".json";
    }
    EXPECT_EQ(descriptions, jobs);
  }
  // Moves the clock past the next try and lets the notifier send what is due.
  void RetryAfter(Notifier& notifier, uint32_t ms) {
    clock_.AdvanceMs(ms);
    notifier.Wake();
    notifier.WaitIdle();
  }

  TempDir folder_;  // the program folder
  PosixTcpStreamFactory tcp_;
  FakeClock clock_{1000};
  LockedLog log_;
  testing::TestProgram test_;
};

TEST_F(OutboxTest, MailsHeldWhileTheServerIsAwayArriveOnceEachWithTheirOwnPictures) {
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  uint32_t detections = 0;
  {
    std::unique_ptr<Notifier> notifier = StartNotifier();
    testing::DetectingCamera detecting(test_, KORVANE_TESTCAM_PATH, folder_.path());
    ASSERT_TRUE(detecting.running());
    QZ_IPcamera& camera = *detecting.camera;
    camera.EditSettings([&](CameraSettings& s) {
      s.smtp_host = "127.0.0.1:" + std::to_string(port);
      s.email_address_file = "address.dat";
      s.action_email = true;
      s.email_attach_detection_picture = true;
    });
    detections = Detect(detecting);
    ASSERT_GE(detections, 2u);
    EXPECT_EQ(notifier->OutboxCount(), detections);
    ExpectPrivateOutbox(detections);
    test_.program.services.notifications = nullptr;
  }  // the program ends with the mails still held
  // Each mail keeps the Message-ID of its first try, whichever try gets it through.
  const Lines held_ids = Digests("outbox-ids", folder_.File("outbox"));
  ASSERT_EQ(held_ids.size(), detections);
  EXPECT_EQ(std::set<std::string>(held_ids.begin(), held_ids.end()).size(), detections);

  testing::SmtpTestServer server(300, port);
  ASSERT_TRUE(server.running()) << "aiosmtpd did not start";
  std::unique_ptr<Notifier> again = StartNotifier();
  EXPECT_EQ(again->OutboxCount(), detections);
  RetryAfter(*again, 30000);
  EXPECT_EQ(again->OutboxCount(), 0u);
  ASSERT_EQ(server.Mails().size(), detections);
  // Each mail carries one picture: its own detection's, byte for byte (both lists sorted).
  const Lines saved = Digests("files", folder_.File("detections"));
  EXPECT_EQ(Digests("mails", fs::path(server.Mails().front()).parent_path().string()), saved);
  EXPECT_EQ(Digests("mail-ids", fs::path(server.Mails().front()).parent_path().string()), held_ids);

  // Nothing goes twice, however long the program runs on.
  RetryAfter(*again, 3600 * 1000);
  EXPECT_EQ(server.Mails().size(), detections);
  EXPECT_TRUE(fs::is_empty(folder_.File("outbox")));

  const Lines protocol = testing::StatusProtocolLines(folder_.File("email_protocol.txt"));
  EXPECT_EQ(CountStarting(protocol, "outbox: kept in the outbox; next try in 30 s"), detections);
  EXPECT_EQ(CountStarting(protocol, "resend email from the outbox, try 2 !"), detections);
  EXPECT_EQ(CountStarting(protocol, "outbox: try 2 from the outbox: sent"), detections);
  EXPECT_EQ(log_.Count("email failed: kept in the outbox"), detections);
  EXPECT_EQ(log_.Count("email ok: try 2 from the outbox: sent"), detections);
}

TEST_F(OutboxTest, UploadsHeldWhileTheServerIsAwayArriveOnceEachWithTheirOwnPictures) {
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  uint32_t detections = 0;
  {
    std::unique_ptr<Notifier> notifier = StartNotifier();
    testing::DetectingCamera detecting(test_, KORVANE_TESTCAM_PATH, folder_.path());
    ASSERT_TRUE(detecting.running());
    QZ_IPcamera& camera = *detecting.camera;
    camera.EditSettings([&](CameraSettings& s) {
      s.ftp_host = "127.0.0.1";
      s.ftp_port = port;
      s.ftp_user = "lucky_user";
      s.ftp_password = "plomkis";
      s.action_ftp = true;
      s.ftp_send_detection_picture = true;
    });
    detections = Detect(detecting);
    ASSERT_GE(detections, 2u);
    EXPECT_EQ(notifier->OutboxCount(), detections);
    ExpectPrivateOutbox(detections);
    test_.program.services.notifications = nullptr;
  }

  TempDir root;
  const std::string received = root.File("received.log");
  fs::create_directory(root.File("files"));
  testing::FtpTestServer server(root.File("files"), "lucky_user", "plomkis", 300, "", port,
                                received);
  ASSERT_EQ(server.port(), port) << "pyftpdlib did not start";
  std::unique_ptr<Notifier> again = StartNotifier();
  RetryAfter(*again, 30000);
  EXPECT_EQ(again->OutboxCount(), 0u);
  RetryAfter(*again, 3600 * 1000);

  // One upload per detection, each its own picture (the remote name is the same for all).
  Lines uploaded;
  std::istringstream in(ReadFileBytes(received));
  for (std::string name, digest; in >> name >> digest;) uploaded.push_back(digest);
  std::sort(uploaded.begin(), uploaded.end());
  EXPECT_EQ(uploaded, Digests("files", folder_.File("detections")));
  EXPECT_TRUE(fs::is_empty(folder_.File("outbox")));
  const Lines protocol = testing::StatusProtocolLines(folder_.File("ftp_protocol.txt"));
  EXPECT_EQ(CountStarting(protocol, "outbox: kept in the outbox; next try in 30 s"), detections);
  EXPECT_EQ(CountStarting(protocol, "outbox: try 2 from the outbox: uploaded"), detections)
      << ReadFileBytes(folder_.File("ftp_protocol.txt"));
}

TEST_F(OutboxTest, AHeldMailKeepsItsEightBitSubjectAndNeverSendsWhatALinkLeadsTo) {
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  testing::WriteFileBytes(folder_.File("note.txt"), "a note");
  testing::WriteFileBytes(folder_.File("private.txt"), "OUTSIDE-SECRET");
  EXPECT_TRUE(SaveListBox({"note.txt"}, folder_.File("attach.dat")).ok());
  std::unique_ptr<Notifier> notifier = StartNotifier();
  std::shared_ptr<QZ_IPcamera> camera = test_.AddCamera();
  camera->EditSettings([&](CameraSettings& s) {
    s.outbox = true;
    s.smtp_host = "127.0.0.1:" + std::to_string(port);
    s.email_address_file = "address.dat";
    s.email_subject = "Bewegung im Gr\xfcn";  // Latin-1, as the 8-bit record holds it
    s.email_attach_files = true;
    s.email_attach_list_file = "attach.dat";
    s.action_email = true;
  });
  StandardDetectionActions actions;
  actions.StartEmailJob(*camera);
  ASSERT_TRUE(JobsEnded());
  actions.StartEmailJob(*camera);
  ASSERT_TRUE(JobsEnded());
  notifier->WaitIdle();
  ASSERT_EQ(notifier->OutboxCount(), 2u) << "both mails held";
  // The later job's copy of the note becomes a link to a file outside the outbox.
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(folder_.File("outbox"))) {
    if (entry.path().extension() != ".json") copies.push_back(entry.path().string());
  }
  ASSERT_EQ(copies.size(), 2u);
  std::sort(copies.begin(), copies.end());
  ASSERT_EQ(unlink(copies[1].c_str()), 0);
  ASSERT_EQ(symlink(folder_.File("private.txt").c_str(), copies[1].c_str()), 0);

  testing::SmtpTestServer server(300, port);
  ASSERT_TRUE(server.running()) << "aiosmtpd did not start";
  RetryAfter(*notifier, 30000);
  EXPECT_EQ(notifier->OutboxCount(), 0u);
  ASSERT_EQ(server.Mails().size(), 1u);
  std::string mail;
  ASSERT_EQ(testing::RunPython(R"PY(
import email, email.policy, sys
message = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
print(message["subject"])
for part in message.iter_attachments():
    print(part.get_content() if isinstance(part.get_content(), str) else part.get_content().decode())
)PY",
                               ShellQuote(server.Mails().front()), mail),
            0)
      << mail;
  EXPECT_EQ(mail, "Bewegung im Gr\xc3\xbcn\na note\n");
  EXPECT_EQ(log_.Count("email failed: try 2 from the outbox refused for good"), 1);
}

TEST_F(OutboxTest, OnlyWhatFailedForNowIsKeptAndOnlyWithTheOutboxOn) {
  TempDir root;
  fs::create_directory(root.File("readonly"));
  testing::FtpTestServer ftp(root.path());
  ASSERT_NE(ftp.port(), 0);
  testing::SmtpTestServer smtp;
  ASSERT_TRUE(smtp.running());
  const uint16_t away = FreePort();
  testing::WriteFileBytes(folder_.File("note.txt"), "a note");
  EXPECT_TRUE(SaveListBox({"note.txt"}, folder_.File("attach.dat")).ok());
  struct Case {
    const char* what;
    bool email;
    bool outbox;
    bool server_up;
    const char* receiver;   // e-mail
    const char* directory;  // upload
    size_t kept;
  };
  const Case cases[] = {
      {"mail refused for now (451)", true, true, true, "later@korvane.test", "", 1},
      {"mail refused for good (550)", true, true, true, "refuse@korvane.test", "", 0},
      {"mail with the outbox off, server away", true, false, false, "one@korvane.test", "", 0},
      {"upload refused for good (550)", false, true, true, "", "readonly", 0},
      {"upload with the outbox off, server away", false, false, false, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_.File("outbox"));
    std::unique_ptr<Notifier> notifier = StartNotifier();
    std::shared_ptr<QZ_IPcamera> camera = test_.AddCamera();
    camera->EditSettings([&](CameraSettings& s) { s.outbox = c.outbox; });
    if (c.email) {
      EXPECT_TRUE(SaveListBox({c.receiver}, folder_.File("receivers.dat")).ok());
      camera->EditSettings([&](CameraSettings& s) {
        s.smtp_host = c.server_up ? smtp.HostAndPort() : "127.0.0.1:" + std::to_string(away);
        s.email_address_file = "receivers.dat";
        s.email_attach_files = true;
        s.email_attach_list_file = "attach.dat";
        s.action_email = true;
      });
    } else {
      camera->EditSettings([&](CameraSettings& s) {
        s.ftp_host = "127.0.0.1";
        s.ftp_port = c.server_up ? ftp.port() : away;
        s.ftp_user = "lucky_user";
        s.ftp_password = "plomkis";
        s.ftp_directory = c.directory;
        s.ftp_send_files = true;
        s.ftp_send_list_file = "attach.dat";
        s.action_ftp = true;
      });
    }
    StandardDetectionActions actions;
    if (c.email) {
      actions.StartEmailJob(*camera);
    } else {
      actions.StartFtpJob(*camera);
    }
    ASSERT_TRUE(JobsEnded());
    notifier->WaitIdle();
    EXPECT_EQ(notifier->OutboxCount(), c.kept);
    // A kept job is tried again; a refusal for good would have been the end of it.
    RetryAfter(*notifier, 30000);
    EXPECT_EQ(notifier->OutboxCount(), c.kept);
    test_.cameras.DeleteCamera(camera);
    test_.program.services.notifications = nullptr;
  }
  EXPECT_TRUE(smtp.Mails().empty());
  EXPECT_FALSE(fs::exists(root.File("readonly/note.txt")));
}

// A server that takes the connection and never says a word: the kernel accepts for it.
class SilentServer {
 public:
  SilentServer() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_, 64) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentServer() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

TEST_F(OutboxTest, AMailOutageFillsTheOutboxNotTheJobTable) {
  // More mails than a server's job table holds, while the server refuses connections or
  // takes them and stays silent: with the outbox on, every one is kept, none dropped.
  SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  // The silent server's greeting is given up after a second, not the fixture's ten.
  PosixTcpStreamFactory brief(1000);
  const struct {
    const char* what;
    uint16_t port;
    TcpStreamFactory* tcp;
  } cases[] = {{"refused", FreePort(), &tcp_}, {"silent", silent.port(), &brief}};
  constexpr int kMails = 2 * ProgramState::kMaxJobs + 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_.program.services.tcp = c.tcp;
    fs::remove_all(folder_.File("outbox"));
    fs::remove(folder_.File("email_protocol.txt"));
    test_.program.email_protocol_first_line = true;
    std::unique_ptr<Notifier> notifier = StartNotifier();
    std::shared_ptr<QZ_IPcamera> camera = test_.AddCamera();
    camera->EditSettings([&](CameraSettings& s) {
      s.outbox = true;
      s.smtp_host = "127.0.0.1:" + std::to_string(c.port);
      s.email_address_file = "address.dat";
      s.action_email = true;
    });
    StandardDetectionActions actions;
    for (int i = 0; i < kMails; ++i) actions.StartEmailJob(*camera);
    ASSERT_TRUE(JobsEnded());
    notifier->WaitIdle();
    const Lines protocol = testing::StatusProtocolLines(folder_.File("email_protocol.txt"));
    EXPECT_EQ(CountStarting(protocol, "e-mail job dropped"), 0)
        << ::testing::PrintToString(protocol);
    EXPECT_EQ(notifier->OutboxCount(), static_cast<size_t>(kMails));
    // One try reached the server; the rest waited in the outbox instead of trying again.
    EXPECT_EQ(CountStarting(protocol, "try to connect to smtp server !"), 1);
    test_.cameras.DeleteCamera(camera);
    test_.program.services.notifications = nullptr;
  }
}

TEST_F(OutboxTest, AtTheEndAMailNotSentIsKeptOrLoggedAsDropped) {
  // One mail waits for a silent server's greeting, a second one for its turn, when the program
  // ends: with the outbox on both are kept, without it both are logged as dropped, and the end
  // waits for neither beyond its moment.
  SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  // The greeting is waited for longer than the end waits.
  PosixTcpStreamFactory patient(2 * Application::kJobsAtQuitMs);
  const struct {
    bool outbox;
    long in_flight_kept, waiting_kept, dropped;
  } cases[] = {{true, 1, 1, 0}, {false, 0, 0, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outbox ? "outbox on" : "outbox off");
    fs::remove_all(folder_.File("outbox"));
    fs::remove(folder_.File("email_protocol.txt"));
    LockedLog rows;
    testing::TestProgram ending;
    ending.program.services.tcp = &patient;
    ending.program.services.events = &rows;
    ending.program.program_folder = folder_.path() + "/";
    ending.program.settings.transfer_protocols = true;
    ending.program.network_deadlines.retry_wait_ms = 20;
    Notifier notifier(clock_, &log_, folder_.path() + "/");
    ResendHeldJobs(notifier, ending.program);
    notifier.Configure(ending.program.settings);
    ending.program.services.notifications = &notifier;
    std::shared_ptr<QZ_IPcamera> camera = ending.AddCamera();
    camera->EditSettings([&](CameraSettings& s) {
      s.outbox = c.outbox;
      s.smtp_host = "127.0.0.1:" + std::to_string(silent.port());
      s.email_address_file = "address.dat";
      s.action_email = true;
    });
    StandardDetectionActions actions;
    actions.StartEmailJob(*camera);
    ASSERT_TRUE(testing::WaitUntil([&] {
      return CountStarting(testing::StatusProtocolLines(folder_.File("email_protocol.txt")),
                           "try to connect to smtp server !") == 1;
    }));
    actions.StartEmailJob(*camera);
    ending.program.servers.Stop(Application::kJobsAtQuitMs);
    // Every row is written by the time the end is over.
    EXPECT_EQ(rows.Count("email failed: not sent before Korvane ended"), c.in_flight_kept);
    EXPECT_EQ(rows.Count("email failed: not tried: the server is away or busy"), c.waiting_kept);
    EXPECT_EQ(rows.Count("email failed: dropped: Korvane ended before the mail was sent"),
              c.dropped);
    EXPECT_EQ(notifier.OutboxCount(), static_cast<size_t>(c.in_flight_kept + c.waiting_kept));
    // The first job ends at its greeting's deadline and says nothing more.
    EXPECT_TRUE(testing::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> guard(ending.program.email_jobs_mutex);
          return ending.program.email_jobs == 0;
        },
        kWaitMs));
    EXPECT_EQ(rows.Count("email"), 2);
    ending.cameras.DeleteCamera(camera);
    ending.program.services.notifications = nullptr;
  }
}

TEST_F(OutboxTest, HealthAndDiskLowMailsAreKeptLikeADetectionsMail) {
  const uint16_t port = FreePort();
  ASSERT_NE(port, 0);
  std::unique_ptr<Notifier> notifier = StartNotifier();
  std::shared_ptr<QZ_IPcamera> camera = test_.AddCamera();
  camera->EditSettings([&](CameraSettings& s) {
    s.camera_name = "Door";
    s.use_camera_name = true;
    s.outbox = true;
    s.smtp_host = "127.0.0.1:" + std::to_string(port);
    s.email_address_file = "address.dat";
    s.action_email = true;
  });
  {
    MutexLock guard(camera->picture_lock());
    Picture& picture = camera->picture_current.Edit();
    picture.width = 8;
    picture.height = 8;
    picture.bits = 24;
    picture.pixels.assign(8 * 8 * 3, 0x80);
  }
  StandardDetectionActions actions;
  for (const HealthEvent event : {HealthEvent::kLost, HealthEvent::kFrozen}) {
    HealthChange change;
    change.event = event;
    change.at_ms = change.since_ms = clock_.EpochMs();
    actions.HealthChanged(*camera, change);
  }
  actions.DiskLow(*camera, "only 1 MB left");
  ASSERT_TRUE(JobsEnded());
  notifier->WaitIdle();
  EXPECT_EQ(notifier->OutboxCount(), 3u);

  testing::SmtpTestServer server(300, port);
  ASSERT_TRUE(server.running());
  RetryAfter(*notifier, 30000);
  EXPECT_EQ(notifier->OutboxCount(), 0u);
  ASSERT_EQ(server.Mails().size(), 3u);
  std::string subjects;
  ASSERT_EQ(testing::RunPython("import email, email.policy, sys\n"
                               "for path in sorted(sys.argv[1:]):\n"
                               "    m = email.message_from_binary_file(open(path, 'rb'), "
                               "policy=email.policy.default)\n"
                               "    print(m['Subject'], len([p for p in m.iter_attachments()]))\n",
                               ShellQuote(server.Mails()[0]) + " " + ShellQuote(server.Mails()[1]) +
                                   " " + ShellQuote(server.Mails()[2]),
                               subjects),
            0)
      << subjects;
  Lines got;
  std::istringstream in(subjects);
  for (std::string line; std::getline(in, line);) got.push_back(line);
  std::sort(got.begin(), got.end());
  // The lost mail keeps its last good picture through the outbox.
  EXPECT_EQ(got,
            (Lines{"Camera Door frozen 0", "Camera Door lost 1", "Disk low for camera Door 0"}));
  test_.program.services.notifications = nullptr;
}

TEST(OutboxAtTheEnd, SigtermKeepsTheJobsInFlightAndEndsWithoutWaitingForTheServers) {
  // The mail and FTP servers take connections and never answer. The first mail and upload
  // wait for a greeting that does not come when Korvane is told to stop: it ends at once, and
  // every detection's mail and upload is in the outbox, those in flight among them, with a
  // row saying so.
  testing::TestcamProcess camera(KORVANE_TESTCAM_PATH);
  ASSERT_TRUE(camera.running());
  SilentServer mail, ftp;
  ASSERT_NE(mail.port(), 0);
  ASSERT_NE(ftp.port(), 0);
  TempDir dir;
  ASSERT_TRUE(SaveListBox({"watch@korvane.test"}, dir.File("address.dat")).ok());
  const auto config = [&dir](std::vector<std::string> args) {
    testing::RunConfig(KORVANE_PROGRAM_PATH, dir.path(), std::move(args));
  };
  config({"add", camera.Url(), "camera_name=Door", "use_camera_name=1", "preview_interval_s=1",
          "detection_interval_s=1", "difference_threshold=1", "detection_active=1",
          "action_email=1", "smtp_host=127.0.0.1:" + std::to_string(mail.port()),
          "email_address_file=address.dat", "email_attach_detection_picture=1", "action_ftp=1",
          "ftp_host=127.0.0.1", "ftp_port=" + std::to_string(ftp.port()),
          "ftp_send_detection_picture=1", "outbox=1"});
  config({"mask", "1", "--all"});
  testing::BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
  ASSERT_TRUE(korvane.WaitForOutput("motion detected 3 of", 60000)) << korvane.Output();
  korvane.Signal(SIGTERM);
  ASSERT_EQ(korvane.WaitExit(), 0) << korvane.Output();
  const size_t detections = testing::CountOf(korvane.Output(), "motion detected");

  // Each job in the outbox by its channel, and the first part of each e-mail and FTP row.
  std::string kept;
  ASSERT_EQ(testing::RunPython(
                "import glob, json, os, sqlite3, sys\n"
                "for path in sorted(glob.glob(os.path.join(sys.argv[1], 'outbox', '*.json'))):\n"
                "    job = json.load(open(path))\n"
                "    print('job', job['channel'], len(job['files']))\n"
                "db = sqlite3.connect(os.path.join(sys.argv[1], 'events.db'))\n"
                "for action, result in db.execute(\"SELECT action, result FROM events WHERE \"\n"
                "                                 \"action IN ('email', 'ftp') ORDER BY id\"):\n"
                "    print('row', action, result.split(';')[0])\n",
                ShellQuote(dir.path()), kept),
            0)
      << kept;
  // Each with its detection picture.
  EXPECT_EQ(testing::CountOf(kept, "job email 1\n"), detections) << kept;
  EXPECT_EQ(testing::CountOf(kept, "job ftp 1\n"), detections) << kept;
  EXPECT_EQ(testing::CountOf(kept, "row email kept in the outbox\n"), detections) << kept;
  EXPECT_EQ(testing::CountOf(kept, "row ftp kept in the outbox\n"), detections) << kept;
  // The mail in flight; the upload in flight and those waiting for it.
  EXPECT_EQ(testing::CountOf(kept, "row email not sent before Korvane ended\n"), 1u) << kept;
  EXPECT_EQ(testing::CountOf(kept, "row ftp not uploaded before Korvane ended\n"), detections)
      << kept;
}

}  // namespace
}  // namespace korvane
