// The e-mail action against a real SMTP server (aiosmtpd) on 127.0.0.1; every mail is read
// back with Python's email package.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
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
#include "tests/support/ftp_test_server.h"
#include "tests/support/run_tool.h"
#include "tests/support/smtp_test_server.h"
#include "tests/support/status_protocol_lines.h"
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

// Real-time bound, in milliseconds, for the job counters to fall back to zero after a detection
// run.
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

// Result of one kReadMail run; ok is set only when the Python script exits with status 0, and
// lines keep whatever it printed before failing.
struct ReadMail {
  Lines lines;        // what the reader printed
  Lines attachments;  // decoded bytes, in mail order
  bool ok = false;
};

// Runs the reader with a fresh output folder, splits its printout into lines and collects part_1,
// part_2 and so on in number order, so attachments follow the mail's non-text parts; an empty
// attachment still leaves a file and comes back as an empty string.
ReadMail Read(const std::string& eml) {
  ReadMail mail;
  TempDir out;
  std::string output;
  mail.ok =
      testing::RunPython(kReadMail, ShellQuote(eml) + " " + ShellQuote(out.path()), output) == 0;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) mail.lines.push_back(line);
  // Stops at the first missing number: if part_3 is absent, part_4 is never looked for.
  for (int n = 1; fs::exists(out.File("part_" + std::to_string(n))); ++n) {
    mail.attachments.push_back(ReadFileBytes(out.File("part_" + std::to_string(n))));
  }
  return mail;
}

// Reads a protocol file and keeps each line only up to the first " [ ", so lines compare without
// what follows it; a line without that marker stays whole.
Lines ProtocolLines(const std::string& path) {
  std::istringstream in(ReadFileBytes(path));
  Lines lines;
  for (std::string line; std::getline(in, line);) {
    const size_t stamp = line.find(" [ ");
    lines.push_back(stamp == std::string::npos ? line : line.substr(0, stamp));
  }
  return lines;
}

// Lengths of the stored mail's lines, CR LF not counted.
size_t LongestLine(const std::string& eml) {
  const std::string text = ReadFileBytes(eml);
  size_t longest = 0;
  size_t start = 0;
  // Only text ended by CR LF is measured: for "ab\r\ncde\r\nf" the result is 3, and the trailing
  // "f" never counts.
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    longest = std::max(longest, end - start);
  }
  return longest;
}

// Returns the process's VmSize from /proc/self/status in kB, parsed after the seven characters of
// "VmSize:", or -1 when no such line exists; the memory test builds its address-space limit on it.
long VmSizeKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::strtol(line.c_str() + 7, nullptr, 10);
  }
  return -1;
}

// Bytes of every value in a reproducible order.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  // Keeps the low 8 bits of each 32-bit draw, one draw per byte, so the same seed gives the same
  // string.
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Each test gets a fresh program folder, SMTP server, TCP factory and program with one camera
// whose mail settings point at that server and read receivers and attachments from list files in
// the folder.
class EmailSmtpTest : public ::testing::Test {
 protected:
  // The 10000 passed to the factory is the same argument the large-attachment test raises to 60000
  // for a slow server.
  EmailSmtpTest() : tcp_(10000) {
    test_.program.services.tcp = &tcp_;
    test_.program.program_folder = folder_.path() + "/";
    test_.program.settings.transfer_protocols = true;
    camera_ = test_.AddCamera();
    camera_->EditSettings([&](CameraSettings& s) {
      s.smtp_host = server_.HostAndPort();
      s.email_sender = "camera@korvane.test";
      s.email_address_file = "address.dat";
      s.email_attach_list_file = "attach.dat";
    });
    // Two receivers, one bare and one with a display name; the tests expect the envelope to carry
    // only the bare addresses.
    EXPECT_TRUE(
        SaveListBox({"one@korvane.test", "Bob <bob@korvane.test>"}, folder_.File("address.dat"))
            .ok());
  }
  // A fatal assertion here keeps the test body from running against a server that never came up.
  void SetUp() override { ASSERT_TRUE(server_.running()) << "aiosmtpd did not start"; }

  // Lines of the mail protocol file with the " [ " tail cut off by ProtocolLines.
  Lines Protocol() { return ProtocolLines(folder_.File("email_protocol.txt")); }

  TempDir folder_;  // the program folder
  SmtpTestServer server_;
  PosixTcpStreamFactory tcp_;
  testing::TestProgram test_;
  std::shared_ptr<QZ_IPcamera> camera_;
};

// Sends one mail with every kind of attachment and checks headers, body, part order and bytes as
// the Python reader sees them, plus the protocol written along the way.
TEST_F(EmailSmtpTest, AttachmentsArriveByteIdenticalInOrder) {
  // A size that fills whole lines, one that does not, an empty file; then the two pictures.
  const Lines listed = {folder_.File("lines.bin"), folder_.File("odd.bin"), "empty.bin"};
  // 54,000 is exactly 1000 groups of 54 bytes, while 100,003 is 1851 groups plus 49 bytes;
  // "empty.bin" is listed by bare name and still found in the program folder.
  WriteFileBytes(listed[0], RandomBytes(54 * 1000, 1));
  WriteFileBytes(listed[1], RandomBytes(100003, 2));
  WriteFileBytes(folder_.File("empty.bin"), "");
  ASSERT_TRUE(SaveListBox(listed, folder_.File("attach.dat")).ok());
  const std::vector<uint8_t> jpeg = testing::MakeJpeg(64, 48, 200, 10, 10);
  const std::string detection = MailPictureName(*camera_);
  // The detection picture is a real JPEG written to the path the mail action reads it from.
  WriteFileBytes(detection, std::string(jpeg.begin(), jpeg.end()));
  {
    // Sets an 8 × 6 current picture, 144 bytes of 0x40 at 3 bytes per pixel, under picture_lock
    // before the capture is attached.
    MutexLock guard(camera_->picture_lock());
    camera_->picture_current.Edit().width = 8;
    camera_->picture_current.Edit().height = 6;
    camera_->picture_current.Edit().pixels.assign(8 * 6 * 3, 0x40);
  }
  camera_->EditSettings([&](CameraSettings& s) {
    s.email_attach_files = true;
    s.email_attach_detection_picture = true;
    s.email_attach_capture = true;
    s.email_subject = "Attention: A motion was detected !";
    // Body lines ".", ".x" and ".." start with a dot, which SMTP's DATA phase treats specially;
    // the reader must see them unchanged.
    s.email_body = "Look at the picture ...\r\n.\r\n.x\r\n..";
  });
  const std::string capture = ManualPictureName(*camera_);

  ASSERT_TRUE(SendEmail(*camera_));
  const Lines mails = server_.Mails();
  ASSERT_EQ(mails.size(), 1u);
  // Envelope 1 is the first mail's sender followed by its receivers, with Bob's display name gone.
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
  // 13 lines: 5 header lines, the date, the text, five parts and the defects count.
  ASSERT_GE(mail.lines.size(), 13u);
  EXPECT_EQ(Lines(mail.lines.begin(), mail.lines.begin() + 5), expected_head);
  // Only the start of the date line is fixed, so whatever follows the seconds, such as a time-zone
  // offset, may vary.
  EXPECT_EQ(mail.lines[5].rfind("date 2012-05-01T08:30:05", 0), 0u) << mail.lines[5];
  EXPECT_EQ(
      Lines(mail.lines.begin() + 6, mail.lines.end()),
      (Lines{"text Look at the picture ...|.|.x|..", "part application/octet-stream lines.bin",
             "part application/octet-stream odd.bin", "part application/octet-stream empty.bin",
             "part application/octet-stream " + detection_name,
             "part application/octet-stream " + capture_name, "defects 0"}));
  // Five non-text parts: the three listed files, the detection picture and the capture, in that
  // order.
  ASSERT_EQ(mail.attachments.size(), 5u);
  EXPECT_TRUE(mail.attachments[0] == ReadFileBytes(listed[0]));
  EXPECT_TRUE(mail.attachments[1] == ReadFileBytes(listed[1]));
  EXPECT_TRUE(mail.attachments[2].empty());
  EXPECT_TRUE(mail.attachments[3] == ReadFileBytes(detection));
  EXPECT_TRUE(mail.attachments[4] == ReadFileBytes(capture));
  EXPECT_EQ(mail.attachments[4].substr(0, 2), "\xff\xd8");  // the capture is a JPEG

  // The protocol starts with an empty line, repeats listed names as written, and names the
  // detection picture by MailPictureShownName rather than by its path.
  EXPECT_EQ(
      Protocol(),
      (Lines{"", "prepare email sending !", "attach: " + listed[0], "attach: " + listed[1],
             "attach: empty.bin", "attach: " + MailPictureShownName(*camera_), "attach: " + capture,
             "try to connect to smtp server !", "connection OK !", "email sending OK !"}));
}

// Sends one mail per case to the same server, so n counts the mails stored so far and mails.back()
// is the newest.
TEST_F(EmailSmtpTest, LongAndNonAsciiHeadersArriveAsWritten) {
  // 30 receivers make a To: line of over 1000 characters, which aiosmtpd refuses unless
  // folded; then names, subject and body that are not ASCII, and names holding a comma.
  ListModel thirty;
  for (int i = 0; i < 30; ++i)
    thirty.push_back("receiver.number." + std::to_string(100 + i) + "@korvane.test");
  const struct {
    const char* name;
    ListModel receivers;
    std::string subject, body;
    Lines to;  // as the reader sees them
    std::string subject_read, text_read;
  } cases[] = {
      {"thirty receivers",
       thirty,
       "Attention: A motion was detected !",
       "Look",
       {},
       "Attention: A motion was detected !",
       "Look"},
      {"not ASCII",
       {"Büro, Gärtnerei <office@korvane.test>", "Smith, John <john@korvane.test>",
        "Jörg Müller <joerg@korvane.test>"},
       "Bewegung im Büro erkannt: " + std::string(60, 'x') + " äöü",
       "Grüße aus dem Büro\r\n" + std::string(100, 'y') + "ß\r\n= bleibt",
       {"to Büro, Gärtnerei|office@korvane.test", "to Smith, John|john@korvane.test",
        "to Jörg Müller|joerg@korvane.test"},
       "Bewegung im Büro erkannt: " + std::string(60, 'x') + " äöü",
       "Grüße aus dem Büro|" + std::string(100, 'y') + "ß|= bleibt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SaveListBox(c.receivers, folder_.File("address.dat")).ok());
    camera_->EditSettings([&](CameraSettings& s) {
      s.email_subject = c.subject;
      s.email_body = c.body;
    });
    ASSERT_TRUE(SendEmail(*camera_)) << ReadFileBytes(folder_.File("email_protocol.txt"));
    const Lines mails = server_.Mails();
    ASSERT_EQ(mails.size(), static_cast<size_t>(++n));
    // 998 characters without CR LF is the mail line limit, so the long To: line must arrive
    // folded.
    EXPECT_LE(LongestLine(mails.back()), 998u);
    const ReadMail mail = Read(mails.back());
    ASSERT_TRUE(mail.ok);
    Lines to;
    for (const std::string& line : mail.lines) {
      if (line.rfind("to ", 0) == 0) to.push_back(line);
    }
    // An empty expected list marks the thirty-receiver case: only the count and the last address,
    // number 100 + 29 = 129, are checked.
    if (c.to.empty()) {
      ASSERT_EQ(to.size(), 30u);
      EXPECT_EQ(to[29], "to |receiver.number.129@korvane.test");
    } else {
      EXPECT_EQ(to, c.to);
    }
    // Envelope n holds the sender plus one address per receiver, e.g. 30 + 1 = 31 entries.
    EXPECT_EQ(server_.Envelope(n).size(), c.receivers.size() + 1);
    EXPECT_TRUE(std::find(mail.lines.begin(), mail.lines.end(), "subject " + c.subject_read) !=
                mail.lines.end());
    EXPECT_TRUE(std::find(mail.lines.begin(), mail.lines.end(), "text " + c.text_read) !=
                mail.lines.end());
    // Zero defects means Python's parser found nothing malformed in the headers or parts.
    EXPECT_EQ(mail.lines.back(), "defects 0");
  }
}

// A folder and a missing file in the attach list are logged as unreadable and skipped, while
// delete_after_sending removes only real.bin, the one file that was sent.
TEST_F(EmailSmtpTest, FolderAndMissingFileAreNeitherAttachedNorDeleted) {
  fs::create_directory(folder_.File("shots"));
  WriteFileBytes(folder_.File("real.bin"), "real bytes");
  ASSERT_TRUE(SaveListBox({"shots", "missing.bin", "real.bin"}, folder_.File("attach.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) {
    s.email_attach_files = true;
    s.email_delete_after_sending = true;
  });

  ASSERT_TRUE(SendEmail(*camera_));
  EXPECT_EQ(
      Protocol(),
      (Lines{"", "prepare email sending !", "attach: shots (can't read the file, not attached !)",
             "attach: missing.bin (can't read the file, not attached !)", "attach: real.bin",
             "try to connect to smtp server !", "connection OK !", "email sending OK !"}));
  const ReadMail mail = Read(server_.Mails().at(0));
  ASSERT_TRUE(mail.ok);
  EXPECT_EQ(mail.attachments, (Lines{"real bytes"}));
  EXPECT_TRUE(fs::is_directory(folder_.File("shots")));
  EXPECT_FALSE(fs::exists(folder_.File("real.bin")));
}

TEST_F(EmailSmtpTest, LargeAttachmentArrivesWholeUnderAMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve far more address space than the limit allows";
#endif
  // 256 MiB of attachment while the process may map only 192 MiB more than it has: the job
  // runs as a detection's worker in a child process held to that limit.
  const std::string big = folder_.File("big.bin");
  {
    std::ofstream out(big, std::ios::binary);
    // Each 1 MiB block begins with its index i in sizeof i bytes followed by the rest of one
    // shared random block, so blocks differ and the file is exactly 256 × 2^20 bytes.
    const std::string block = RandomBytes(1 << 20, 7);
    for (int i = 0; i < 256; ++i) {
      out.write(reinterpret_cast<const char*>(&i), sizeof i);
      out.write(block.data() + sizeof i, static_cast<std::streamsize>(block.size() - sizeof i));
    }
  }
  ASSERT_TRUE(SaveListBox({big}, folder_.File("attach.dat")).ok());
  camera_->EditSettings([&](CameraSettings& s) {
    s.email_attach_files = true;
    s.action_email = true;
  });
  // The program's own timeout: aiosmtpd takes its time over a mail of this size.
  PosixTcpStreamFactory tcp(60000);
  test_.program.services.tcp = &tcp;
  // Only the child takes the address-space limit; the parent waits for it and then checks the
  // server's mail.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    // Limit = current VmSize in bytes plus 192 << 20 = 201,326,592 bytes, less than the
    // 268,435,456-byte file, so the file cannot all be mapped at once.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(VmSizeKb()) * 1024 + (192u << 20);
    setrlimit(RLIMIT_AS, &limit);
    // Exit code 3 means the job did not start, 4 that email_jobs stayed above zero for 240,000 ms,
    // and 0 that it ended.
    if (!StartEmailJob(*camera_, [](uint32_t) {})) _exit(3);
    const bool ended = testing::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> guard(test_.program.email_jobs_mutex);
          return test_.program.email_jobs == 0;
        },
        240000);
    // _exit leaves the child without running destructors or returning into the test runner, whose
    // objects belong to the parent.
    _exit(ended ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal fails here and reports which signal.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Protocol().back(), "email sending OK !");
  const Lines mails = server_.Mails();
  ASSERT_EQ(mails.size(), 1u);
  std::string output;
  // The script hashes every part named big.bin with SHA-256 against the file on disk and prints
  // the part count and the comparisons, so "1 [True]" means exactly one matching part.
  EXPECT_EQ(testing::RunPython(R"PY(
import email, hashlib, sys
with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f)
parts = [p.get_payload(decode=True) for p in msg.walk() if p.get_filename() == "big.bin"]
with open(sys.argv[2], "rb") as f:
    want = hashlib.sha256(f.read()).digest()
print(len(parts), [hashlib.sha256(p).digest() == want for p in parts])
)PY",
                               ShellQuote(mails[0]) + " " + ShellQuote(big), output),
            0);
  EXPECT_EQ(output, "1 [True]\n");
}

// Runs the same send against a refused port and against a listener that closes each connection,
// recording every wait the send asks for.
TEST_F(EmailSmtpTest, UnreachableServerGivesUpAfterThreeAttempts) {
  // A port nobody listens on refuses at once; a server that hangs up before its greeting is
  // reached and counts the attempts itself. Either way: three attempts, two waits between.
  for (const bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "hangs up" : "refused");
    fs::remove(folder_.File("email_protocol.txt"));
    auto listener = tcp_.Create();
    std::string address;
    uint16_t port = 0;
    // Port 0 lets the system choose a free port, which LocalAddress then reports.
    ASSERT_TRUE(listener->Listen("127.0.0.1", 0));
    ASSERT_TRUE(listener->LocalAddress(address, port));
    if (!listening) listener->Close();  // closed again: connections are refused
    std::atomic<bool> done{false};
    int accepted = 0;
    // Accepts with a 50 ms timeout so the loop sees done soon after the send ends; each accepted
    // peer is closed at once and counted.
    std::thread server([&] {
      while (listening && !done) {
        if (auto peer = listener->Accept(50)) {
          ++accepted;
          peer->Close();
        }
      }
    });
    camera_->EditSettings(
        [&](CameraSettings& s) { s.smtp_host = "127.0.0.1:" + std::to_string(port); });
    std::vector<uint32_t> waits;
    // The third argument receives each wait in milliseconds; here it only records them, so the
    // expected {2000, 2000} is what the send requested.
    EXPECT_FALSE(SendEmail(*camera_, MakeEmailJob(*camera_),
                           [&](uint32_t wait_ms) { waits.push_back(wait_ms); }));
    done = true;
    server.join();
    if (listening) {
      EXPECT_EQ(accepted, 3);
    }
    EXPECT_EQ(waits, (std::vector<uint32_t>{2000, 2000}));
    // Each attempt says why it failed.
    const std::string why = listening ? "Server didn't respond." : "Unable to connect to server";
    EXPECT_EQ(Protocol(), (Lines{"", "prepare email sending !", "try to connect to smtp server !",
                                 why, why, why, "can't establish a connection !"}));
  }
  // Neither run reached the fixture's own server, so it stored no mail.
  EXPECT_TRUE(server_.Mails().empty());
}

// Alternates dark and bright pictures on the demo camera, then checks that each counted detection
// produced exactly one mail carrying one complete JPEG.
TEST_F(EmailSmtpTest, EveryDetectionOnTheDemoCameraDeliversOneMail) {
  testing::DetectingCamera detecting(test_, KORVANE_TESTCAM_PATH, folder_.path());
  ASSERT_TRUE(detecting.running());
  QZ_IPcamera& camera = *detecting.camera;
  camera.EditSettings([&](CameraSettings& s) {
    s.smtp_host = server_.HostAndPort();
    s.email_address_file = "address.dat";
    s.action_email = true;
    s.email_attach_detection_picture = true;
  });
  detecting.Start();
  // Ends dark: the last bright picture's detections reach the dispatch, no new one comes.
  for (const bool bright : {false, true, false, true, false}) ASSERT_TRUE(detecting.Show(bright));
  // Stop returns how many detections were counted; the mail count is only compared after
  // email_jobs falls back to zero.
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
    // FF D8 and FF D9 are the JPEG start and end markers; both must be present.
    EXPECT_EQ(picture.substr(0, 2), "\xff\xd8");
    ASSERT_GE(picture.size(), 4u);
    EXPECT_EQ(picture.substr(picture.size() - 2), "\xff\xd9");
  }
}

TEST_F(EmailSmtpTest, MailAndUploadOfEachDetectionCarryTheirOwnPictures) {
  // Both actions send the detection picture and a capture of the same name, and both delete
  // what they sent: neither may take the other's file away, nor the next detection's.
  TempDir root;
  // The FTP server serves the temporary root; a port of 0 means it did not start.
  testing::FtpTestServer ftp(root.path());
  ASSERT_NE(ftp.port(), 0);
  testing::DetectingCamera detecting(test_, KORVANE_TESTCAM_PATH, folder_.path());
  ASSERT_TRUE(detecting.running());
  QZ_IPcamera& camera = *detecting.camera;
  camera.EditSettings([&](CameraSettings& s) {
    s.smtp_host = server_.HostAndPort();
    s.email_address_file = "address.dat";
    s.action_email = true;
    s.email_attach_detection_picture = true;
    s.email_attach_capture = true;
    s.email_delete_after_sending = true;
    s.ftp_host = "127.0.0.1";
    s.ftp_port = ftp.port();
    s.action_ftp = true;
    s.ftp_send_detection_picture = true;
    s.ftp_send_capture = true;
    s.ftp_delete_after_sending = true;
  });
  // Every detection picture also goes into a numbered file: what the mails must carry.
  fs::create_directory(folder_.File("detections"));
  // Numbered det files in detections/ keep each detection picture, giving the byte strings that
  // the mails' first attachments are matched against.
  camera.EditSettings([&](CameraSettings& s) {
    s.action_picture = true;
    s.picture_folder = "detections/";
    s.picture_name_mode = NameMode::kUserText;
    s.picture_user_text = "det";
    s.picture_add_number = true;
  });
  detecting.Start();
  for (const bool bright : {false, true, false, true, false, true, false}) {
    ASSERT_TRUE(detecting.Show(bright));
  }
  const uint32_t detections = detecting.Stop();
  ASSERT_TRUE(testing::WaitUntil(
      [&] {
        // Both mutexes are taken, mail first, so the check sees the two job counts together.
        std::lock_guard<std::mutex> mail_guard(test_.program.email_jobs_mutex);
        std::lock_guard<std::mutex> ftp_guard(test_.program.ftp_jobs_mutex);
        return test_.program.email_jobs == 0 && test_.program.ftp_jobs == 0;
      },
      kWaitMs));
  EXPECT_GE(detections, 3u);

  // Keyed by content, so a mail's attachment matches whichever saved detection holds the same
  // bytes.
  std::set<std::string> saved;
  for (const auto& entry : fs::directory_iterator(folder_.File("detections"))) {
    saved.insert(ReadFileBytes(entry.path().string()));
  }
  const Lines mails = server_.Mails();
  EXPECT_EQ(mails.size(), detections);
  for (const std::string& eml : mails) {
    const ReadMail mail = Read(eml);
    ASSERT_TRUE(mail.ok) << eml;
    ASSERT_EQ(mail.attachments.size(), 2u) << eml;
    EXPECT_EQ(saved.count(mail.attachments[0]), 1u) << eml;  // byte-identical to its detection
    const std::string& capture = mail.attachments[1];
    ASSERT_GE(capture.size(), 4u) << eml;
    EXPECT_EQ(capture.substr(0, 2), "\xff\xd8");
    EXPECT_EQ(capture.substr(capture.size() - 2), "\xff\xd9");
  }
  const Lines mail_lines = Protocol();
  EXPECT_EQ(std::count(mail_lines.begin(), mail_lines.end(), "email sending OK !"),
            static_cast<long>(detections));
  // No "can't read" line means no attachment file was missing when its mail was built.
  for (const std::string& line : mail_lines) EXPECT_EQ(line.find("can't read"), std::string::npos);
  // Every upload went through: an "upload: " line is followed by the next one or the end.
  const Lines ftp_lines = testing::StatusProtocolLines(folder_.File("ftp_protocol.txt"));
  long uploads = 0;
  // Stops one short of the end, so each counted "upload: " line has a next line to check; there
  // are two uploads per detection, the picture and the capture.
  for (size_t i = 0; i + 1 < ftp_lines.size(); ++i) {
    if (ftp_lines[i].rfind("upload: ", 0) != 0) continue;
    ++uploads;
    EXPECT_TRUE(ftp_lines[i + 1].rfind("upload: ", 0) == 0 ||
                ftp_lines[i + 1] == "uploading file(s) finished !")
        << ftp_lines[i + 1];
  }
  EXPECT_EQ(uploads, 2 * static_cast<long>(detections));
}

}  // namespace
}  // namespace korvane
