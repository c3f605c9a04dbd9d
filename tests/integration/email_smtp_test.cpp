// The e-mail action against a real SMTP server (aiosmtpd) on 127.0.0.1; every mail is read
// back with Python's email package.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/file_naming.h"
#include "core/camera.h"
#include "mail/email_action.h"
#include "mail/list_file.h"
#include "platform/tcp_stream.h"
#include "tests/support/detecting_camera.h"
#include "tests/support/fakes.h"
#include "tests/support/run_tool.h"
#include "tests/support/smtp_test_server.h"
#include "tests/support/test_support.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::ShellQuote;
using testing::SmtpTestServer;
using testing::TempDir;
using testing::WriteFileBytes;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr int kWaitMs = 60000;

// Parses one stored mail; writes the decoded attachments as part_<n> into the output folder
// and prints what it found, one item per line.
constexpr const char* kReadMail = R"PY(
import email, email.policy, email.utils, os, sys
path, out = sys.argv[1], sys.argv[2]
with open(path, "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)
defects = list(msg.defects)
print("type", msg.get_content_type())
print("from", msg["From"])
for a in msg["To"].addresses:
    print("to", a.display_name + "|" + a.addr_spec)
print("subject", msg["Subject"])
print("date", email.utils.parsedate_to_datetime(msg["Date"]).isoformat())
n = 0
for part in msg.iter_parts():
    defects += part.defects
    if part.get_content_type() == "text/plain":
        print("text", part.get_content().replace("\r\n", "\n").replace("\n", "|"))
    else:
        n += 1
        with open(os.path.join(out, "part_%d" % n), "wb") as f:
            f.write(part.get_payload(decode=True))
        print("part", part.get_content_type(), part.get_filename())
print("defects", len(defects))
)PY";

struct ReadMail {
  Lines lines;        // what the reader printed
  Lines attachments;  // decoded bytes, in mail order
  bool ok = false;
};

ReadMail Read(const std::string& eml) {
  ReadMail mail;
  TempDir out;
  std::string output;
  mail.ok =
      testing::RunPython(kReadMail, ShellQuote(eml) + " " + ShellQuote(out.path()), output) == 0;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) mail.lines.push_back(line);
  for (int n = 1; fs::exists(out.File("part_" + std::to_string(n))); ++n) {
    mail.attachments.push_back(ReadFileBytes(out.File("part_" + std::to_string(n))));
  }
  return mail;
}

Lines ProtocolLines(const std::string& path) {
  std::istringstream in(ReadFileBytes(path));
  Lines lines;
  for (std::string line; std::getline(in, line);) {
    const size_t stamp = line.find(" [ ");
    lines.push_back(stamp == std::string::npos ? line : line.substr(0, stamp));
  }
  return lines;
}

// Bytes of every value in a reproducible order.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

class EmailSmtpTest : public ::testing::Test {
 protected:
  EmailSmtpTest() : tcp_(10000) {
    test_.program.services.tcp = &tcp_;
    test_.program.program_folder = folder_.path() + "/";
    test_.program.settings.transfer_protocols = true;
    camera_ = test_.AddCamera();
    camera_->smtp_host = server_.HostAndPort();
    camera_->email_sender = "camera@korvane.test";
    camera_->email_address_file = "address.dat";
    camera_->email_attach_list_file = "attach.dat";
    SaveListBox({"one@korvane.test", "Bob <bob@korvane.test>"}, folder_.File("address.dat"));
  }
  void SetUp() override { ASSERT_TRUE(server_.running()) << "aiosmtpd did not start"; }

  Lines Protocol() { return ProtocolLines(folder_.File("email_protocol.txt")); }

  TempDir folder_;  // the program folder
  SmtpTestServer server_;
  PosixTcpStreamFactory tcp_;
  testing::TestProgram test_;
  std::shared_ptr<QZ_IPcamera> camera_;
};

TEST_F(EmailSmtpTest, AttachmentsArriveByteIdenticalInOrder) {
  // A size that fills whole lines, one that does not, an empty file; then the two pictures.
  const Lines listed = {folder_.File("lines.bin"), folder_.File("odd.bin"), "empty.bin"};
  WriteFileBytes(listed[0], RandomBytes(54 * 1000, 1));
  WriteFileBytes(listed[1], RandomBytes(100003, 2));
  WriteFileBytes(folder_.File("empty.bin"), "");
  ASSERT_TRUE(SaveListBox(listed, folder_.File("attach.dat")));
  const std::vector<uint8_t> jpeg = testing::MakeJpeg(64, 48, 200, 10, 10);
  const std::string detection = MailPictureName(*camera_);
  WriteFileBytes(detection, std::string(jpeg.begin(), jpeg.end()));
  {
    std::lock_guard<std::recursive_mutex> guard(camera_->lock);
    camera_->picture_current.width = 8;
    camera_->picture_current.height = 6;
    camera_->picture_current.pixels.assign(8 * 6 * 3, 0x40);
  }
  camera_->email_attach_files = true;
  camera_->email_attach_detection_picture = true;
  camera_->email_attach_capture = true;
  camera_->email_subject = "Attention: A motion was detected !";
  camera_->email_body = "Look at the picture ...\r\n.\r\n.x\r\n..";
  const std::string capture = ManualPictureName(*camera_);

  ASSERT_TRUE(SendEmail(*camera_));
  const Lines mails = server_.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(server_.Envelope(1),
            (Lines{"camera@korvane.test", "one@korvane.test", "bob@korvane.test"}));
  const ReadMail mail = Read(mails[0]);
  ASSERT_TRUE(mail.ok);
  const std::string capture_name = fs::path(capture).filename().string();
  const std::string detection_name = fs::path(detection).filename().string();
  const Lines expected_head = {
      "type multipart/mixed",
      "from camera@korvane.test",
      "to |one@korvane.test",
      "to Bob|bob@korvane.test",
      "subject Attention: A motion was detected !",
  };
  ASSERT_GE(mail.lines.size(), 13u);
  EXPECT_EQ(Lines(mail.lines.begin(), mail.lines.begin() + 5), expected_head);
  EXPECT_EQ(mail.lines[5].rfind("date 2012-05-01T08:30:05", 0), 0u) << mail.lines[5];
  EXPECT_EQ(
      Lines(mail.lines.begin() + 6, mail.lines.end()),
      (Lines{"text Look at the picture ...|.|.x|..", "part application/octet-stream lines.bin",
             "part application/octet-stream odd.bin", "part application/octet-stream empty.bin",
             "part application/octet-stream " + detection_name,
             "part application/octet-stream " + capture_name, "defects 0"}));
  ASSERT_EQ(mail.attachments.size(), 5u);
  EXPECT_TRUE(mail.attachments[0] == ReadFileBytes(listed[0]));
  EXPECT_TRUE(mail.attachments[1] == ReadFileBytes(listed[1]));
  EXPECT_TRUE(mail.attachments[2].empty());
  EXPECT_TRUE(mail.attachments[3] == ReadFileBytes(detection));
  EXPECT_TRUE(mail.attachments[4] == ReadFileBytes(capture));
  EXPECT_EQ(mail.attachments[4].substr(0, 2), "\xff\xd8");  // the capture is a JPEG

  EXPECT_EQ(Protocol(),
            (Lines{"", "prepare email sending !", "attach: " + listed[0], "attach: " + listed[1],
                   "attach: empty.bin", "attach: " + detection, "attach: " + capture,
                   "try to connect to smtp server !", "connection OK !", "email sending OK !"}));
}

TEST_F(EmailSmtpTest, UnreachableServerGivesUpAfterThreeAttempts) {
  // A port nobody listens on refuses at once; a server that hangs up before its greeting is
  // reached and counts the attempts itself. Either way: three attempts, two waits between.
  for (const bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "hangs up" : "refused");
    fs::remove(folder_.File("email_protocol.txt"));
    auto listener = tcp_.Create();
    std::string address;
    uint16_t port = 0;
    ASSERT_TRUE(listener->Listen("127.0.0.1", 0));
    ASSERT_TRUE(listener->LocalAddress(address, port));
    if (!listening) listener->Close();  // closed again: connections are refused
    std::atomic<bool> done{false};
    int accepted = 0;
    std::thread server([&] {
      while (listening && !done) {
        if (auto peer = listener->Accept(50)) {
          ++accepted;
          peer->Close();
        }
      }
    });
    camera_->smtp_host = "127.0.0.1:" + std::to_string(port);
    std::vector<uint32_t> waits;
    EXPECT_FALSE(SendEmail(*camera_, MakeEmailJob(*camera_),
                           [&](uint32_t wait_ms) { waits.push_back(wait_ms); }));
    done = true;
    server.join();
    if (listening) {
      EXPECT_EQ(accepted, 3);
    }
    EXPECT_EQ(waits, (std::vector<uint32_t>{2000, 2000}));
    EXPECT_EQ(Protocol(), (Lines{"", "prepare email sending !", "try to connect to smtp server !",
                                 "can't establish a connection !"}));
  }
  EXPECT_TRUE(server_.Mails().empty());
}

TEST_F(EmailSmtpTest, EveryDetectionOnTheDemoCameraDeliversOneMail) {
  testing::DetectingCamera detecting(test_, KORVANE_TESTCAM_PATH, folder_.path());
  ASSERT_TRUE(detecting.running());
  QZ_IPcamera& camera = *detecting.camera;
  camera.smtp_host = server_.HostAndPort();
  camera.email_address_file = "address.dat";
  camera.action_email = true;
  camera.email_attach_detection_picture = true;
  detecting.Start();
  // Ends dark: the last bright picture's detections reach the dispatch, no new one comes.
  for (const bool bright : {false, true, false, true, false}) ASSERT_TRUE(detecting.Show(bright));
  const uint32_t detections = detecting.Stop();
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> guard(test_.program.email_jobs_mutex);
        return test_.program.email_jobs == 0;
      },
      kWaitMs));
  EXPECT_GE(detections, 2u);
  const Lines mails = server_.Mails();
  EXPECT_EQ(mails.size(), detections);
  for (const std::string& eml : mails) {
    const ReadMail mail = Read(eml);
    ASSERT_TRUE(mail.ok) << eml;
    EXPECT_EQ(mail.lines.back(), "defects 0");
    ASSERT_EQ(mail.attachments.size(), 1u) << eml;
    // A whole JPEG: never one cut short by the next detection writing the file.
    const std::string& picture = mail.attachments[0];
    EXPECT_EQ(picture.substr(0, 2), "\xff\xd8");
    ASSERT_GE(picture.size(), 4u);
    EXPECT_EQ(picture.substr(picture.size() - 2), "\xff\xd9");
  }
}

}  // namespace
}  // namespace korvane
