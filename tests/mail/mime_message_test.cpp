/*
 * Tests the mail-building pieces: base64, line wrapping, mail dates, receiver lists, MIME
 * composition, header encodings and quoted-printable text. Most composition tests run under
 * FixedZone and a FakeClock fixed to one instant, so the Date: and Message-ID lines can be
 * compared byte for byte. The in-memory Compose result is checked against literal text. The
 * streamed path (StreamAttachments, AttachOpenFile, WriteBody) is then checked against that
 * in-memory body. One test writes a composed message to a file and has Python's email package
 * parse its header for defects.
 */
#include "mail/mime_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "mail/base64.h"
#include "mail/mail_encoding.h"
#include "tests/support/run_tool.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::TempDir;
using testing::WriteFileBytes;
using namespace std::string_view_literals;

// Pins the local zone so Date: lines are byte-exact on any machine.
class FixedZone {
 public:
  // Records whether TZ existed and its old text, then installs the new rule. tzset makes the C
  // library's local-time conversions read it from the next call on.
  explicit FixedZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Puts TZ back exactly: the old text if there was one, otherwise removed. Nested objects, as in
  // MailDate, unwind in reverse order, and each restores the value the one before it had
  // installed.
  ~FixedZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // had_ tells an unset TZ apart from a set one, so the destructor can unset rather than set it.
  bool had_ = false;
  std::string old_;
};

// POSIX TZ rule: one hour east of UTC in winter and two in summer, from the last Sunday of March
// to the last Sunday of October. The +0200 and +0100 dates below follow from it.
constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// Each vector is encoded and then decoded back. Decode returns the number of bytes produced, so
// the empty case gives 0 and the case ending in a zero byte gives 3. A null pointer gives empty
// text even with a length of 5.
TEST(Base64, EncodesVectorsAndDecodesThemBack) {
  const struct {
    std::string_view plain;
    const char* encoded;
  } cases[] = {
      {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""}, {"\xff\xfe\x00"sv, "//4A"}};
  CBase64 codec;
  for (const auto& c : cases) {
    const std::string plain(c.plain);
    EXPECT_EQ(codec.Encode(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()),
              c.encoded);
    std::vector<uint8_t> out;
    EXPECT_EQ(codec.Decode(c.encoded, out), static_cast<int>(plain.size()));
    EXPECT_EQ(std::string(out.begin(), out.end()), plain);
  }
  EXPECT_EQ(codec.Encode(nullptr, 5), "");
}

// Decode returns 0 and fills nothing when a character lies outside the alphabet. CR and LF count
// as outside, so base64 split into lines is refused whole.
TEST(Base64, DecodeRefusesLettersOutsideTheAlphabet) {
  CBase64 codec;
  std::vector<uint8_t> out;
  EXPECT_EQ(codec.Decode("YW*j", out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(codec.Decode("YW\r\nJj", out), 0);
  // "=" is skipped wherever it stands.
  EXPECT_EQ(codec.Decode("YW=Jj", out), 3);
}

// 37 shares no factor with 256, so the first 256 bytes take every byte value once. Lengths step by
// 7, so n mod 3 cycles through 0, 1 and 2 and covers both padding forms.
TEST(Base64, RoundTripsEveryLengthAndByte) {
  CBase64 codec;
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 37 + 11));
  for (size_t n = 0; n <= data.size(); n += 7) {
    const std::string encoded = codec.Encode(reinterpret_cast<const uint8_t*>(data.data()), n);
    // Rounds up to whole four-character groups: n = 7 gives (7 + 2) / 3 * 4 = 12 characters, the
    // last group padded.
    ASSERT_EQ(encoded.size(), (n + 2) / 3 * 4);
    std::vector<uint8_t> out;
    ASSERT_EQ(codec.Decode(encoded, out), static_cast<int>(n));
    ASSERT_EQ(std::string(out.begin(), out.end()), data.substr(0, n));
  }
}

// The line is 100 characters, width 76. The only blank stands at position 70, so the break goes
// there, and the blank is replaced by CRLF rather than kept.
TEST(WrapText, BreaksAtTheLastBlankOfTheLine) {
  std::string line = std::string(70, 'a') + " " + std::string(29, 'b');
  ASSERT_EQ(line.size(), 100u);
  EXPECT_EQ(WrapText(line, 76), std::string(70, 'a') + "\r\n" + std::string(29, 'b'));
  // Short lines and existing breaks stay; each long line breaks on its own.
  EXPECT_EQ(WrapText("short\r\nlines", 76), "short\r\nlines");
  const std::string words =
      "one two three four five six seven eight nine ten eleven twelve "
      "thirteen fourteen fifteen sixteen";
  const std::string wrapped = WrapText(words, 76);
  // "one two ... thirteen" is 71 characters, and adding " fourteen" would reach 80, so the break
  // falls on the blank after "thirteen".
  EXPECT_EQ(wrapped,
            "one two three four five six seven eight nine ten eleven twelve thirteen\r\n"
            "fourteen fifteen sixteen");
}

// The loop splits the result on CRLF and allows each piece at most 78 characters. It then joins
// the pieces, which must give back the input minus its breaks, so nothing was dropped or added.
TEST(WrapText, LineWithoutBlankIsCutNotLeftLong) {
  // The blank of the first line must not be used to break the second.
  const std::string text = "a b\r\n" + std::string(200, 'x');
  const std::string wrapped = WrapText(text, 76);
  EXPECT_EQ(wrapped.substr(0, 5), "a b\r\n");
  size_t start = 0;
  std::string joined;
  while (start <= wrapped.size()) {
    size_t end = wrapped.find("\r\n", start);
    if (end == std::string::npos) end = wrapped.size();
    EXPECT_LE(end - start, 78u);
    joined += wrapped.substr(start, end - start);
    start = end + 2;
  }
  EXPECT_EQ(joined, "a b" + std::string(200, 'x'));  // nothing lost
}

// Each EpochFromCalendar call reads the calendar values as local time in the zone then pinned. The
// text therefore keeps 23:05:00 in every zone while the offset changes: +0100, -0500, +0530.
TEST(MailDate, FourDigitYearAndNumericZone) {
  FixedZone zone(kCentralEurope);
  CalendarTime summer{2012, 8, 4, 8, 32, 39, 6};
  EXPECT_EQ(MailDateText(EpochFromCalendar(summer)), "Sat, 04 Aug 2012 08:32:39 +0200");
  CalendarTime winter{2013, 1, 15, 23, 5, 0, 2};
  EXPECT_EQ(MailDateText(EpochFromCalendar(winter)), "Tue, 15 Jan 2013 23:05:00 +0100");
  FixedZone west("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(MailDateText(EpochFromCalendar(winter)), "Tue, 15 Jan 2013 23:05:00 -0500");
  FixedZone india("IST-5:30");
  EXPECT_EQ(MailDateText(EpochFromCalendar(winter)), "Tue, 15 Jan 2013 23:05:00 +0530");
}

// The text before '<' becomes the name, blank included, and the text inside '<>' becomes the
// address. ReceiverAt returns 1 and fills both for a valid index, and 0 for 2 or -1. In the To:
// line Compose writes the name as given and joins the entries with ','.
TEST(ReceiverList, NamesAndAddresses) {
  CMailMessage message;
  EXPECT_EQ(message.AddReceiverList("Bob <box1>;box2"), 1);
  ASSERT_EQ(message.ReceiverCount(), 2);
  std::string address, name;
  ASSERT_EQ(message.ReceiverAt(0, address, name), 1);
  EXPECT_EQ(address, "box1");
  EXPECT_EQ(name, "Bob ");
  ASSERT_EQ(message.ReceiverAt(1, address, name), 1);
  EXPECT_EQ(address, "box2");
  EXPECT_EQ(name, "");
  EXPECT_EQ(message.ReceiverAt(2, address, name), 0);
  EXPECT_EQ(message.ReceiverAt(-1, address, name), 0);
  message.Compose();
  EXPECT_NE(message.Header().find("\r\nTo: Bob <box1>,<box2>\r\n"), std::string::npos);
}

// AddReceiverList returns 0 at the first malformed entry and keeps the entries added before it.
// "a;Bob <box1" keeps "a" and stops at the unclosed '<'. An empty text or a trailing ';' still
// adds an empty entry, so "" counts 1 and "a;" counts 2.
TEST(ReceiverList, MalformedEntryStopsTheList) {
  const struct {
    const char* text;
    int result;
    int count;
  } cases[] = {
      {"Bob >box1<", 0, 0}, {"a;Bob <box1", 0, 1},  // entries before the bad one stay
      {"a;", 1, 2},                                 // the end closes an empty entry too
      {"", 1, 1},           {"x <y>;;z", 1, 3},
  };
  for (const auto& c : cases) {
    CMailMessage message;
    EXPECT_EQ(message.AddReceiverList(c.text), c.result) << c.text;
    EXPECT_EQ(message.ReceiverCount(), c.count) << c.text;
  }
}

// zone_ is declared before clock_, so TZ is already pinned when the clock is built from the summer
// calendar values.
class MimeComposition : public ::testing::Test {
 protected:
  MimeComposition() : zone_(kCentralEurope), clock_(1000, CalendarTime{2012, 8, 4, 8, 32, 39, 6}) {}
  FixedZone zone_;
  FakeClock clock_;
  TempDir dir_;
};

// Fixing message_id makes the whole output predictable. The body's leading blanks are trimmed in
// the text part. The 60-byte file becomes 80 base64 characters: 72 for the first 54 bytes, then 8,
// then an empty line before the closing boundary.
TEST_F(MimeComposition, ExampleMessageIsByteExact) {
  const std::string picture = dir_.File("motion_cam1.jpg");
  WriteFileBytes(picture, "012345678901234567890123456789012345678901234567890123456789");
  CMIMEMessage message(&clock_);
  message.sender = "s";
  message.AddReceiver("r", "");
  message.subject = "Attention: A motion was detected !";
  message.body = "  Look at the picture ...\r\n";
  message.AddPart(picture, kAppOctetStream, "", 4, true);
  // The id of an earlier try, as a resent mail carries it; a new mail gets a random one.
  message.message_id = "<1344061959.0123456789abcdef@korvane.test>";
  message.Compose();
  EXPECT_EQ(message.Header(),
            "From: s\r\n"
            "To: <r>\r\n"
            "Date: Sat, 04 Aug 2012 08:32:39 +0200\r\n"
            "Message-ID: <1344061959.0123456789abcdef@korvane.test>\r\n"
            "Subject: Attention: A motion was detected !\r\n"
            "X-Mailer: QZ Mail\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "\r\n");
  EXPECT_EQ(message.body,
            "This is a multi-part message in MIME format.\r\n"
            "\r\n"
            "--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "Content-Type: text/plain\r\n"
            "Content-Transfer-Encoding: 7Bit\r\n"
            "\r\n"
            "Look at the picture ...\r\n"
            "--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "Content-Type: application/octet-stream; file=motion_cam1.jpg\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=motion_cam1.jpg\r\n"
            "\r\n"
            "MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIz\r\n"
            "NDU2Nzg5\r\n"
            "\r\n"
            "--QZ_MAIL_PaRt_BoUnDaRy_05151998--\r\n");
}

// The attachment lines for a file of the given size: full lines, the short last one, the
// extra empty line.
std::string AttachmentLines(TempDir& dir, size_t size) {
  std::string data;
  for (size_t i = 0; i < size; ++i) data.push_back(static_cast<char>(i));
  const std::string path = dir.File("f.bin");
  WriteFileBytes(path, data);
  std::string out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // EncodeFile writes one 72-character line per 54 bytes, then a line for the remainder (empty
  // when none is left), then an extra CRLF. So 54 bytes give one full line and two empty lines,
  // and 0 bytes give two empty lines.
  CAppOctetStream().EncodeFile(file, 4, out);
  std::fclose(file);
  return out;
}

TEST_F(MimeComposition, AttachmentLinesOfFullAndEmptyFiles) {
  EXPECT_EQ(AttachmentLines(dir_, 54),
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1\r\n"
            "\r\n"
            "\r\n");
  EXPECT_EQ(AttachmentLines(dir_, 0), "\r\n\r\n");
  // Lines are cut every 54 bytes across the encoder's large reads too.
  const std::string big = AttachmentLines(dir_, 54 * 2000 + 5);
  size_t lines = 0, start = 0;
  for (size_t end; (end = big.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const size_t length = end - start;
    if (lines < 2000) {
      ASSERT_EQ(length, 72u) << lines;
    } else if (lines == 2000) {
      EXPECT_EQ(length, 8u);
    } else {
      EXPECT_EQ(length, 0u);
    }
    ++lines;
  }
  EXPECT_EQ(lines, 2002u);
}

// Only two boundary lines stand before the attachment's headers, because neither the empty body
// nor the missing file adds any part headers. The path is trimmed of its blank and CRLF, and the
// file name, which holds a blank, is quoted in both headers.
TEST_F(MimeComposition, EmptyBodyMissingFileAndOddNames) {
  const std::string odd = dir_.File("my shot.jpg");
  WriteFileBytes(odd, "abc");
  CMIMEMessage message(&clock_);
  message.sender = "s";
  message.AddReceiver("r", "");
  message.AddPart(dir_.File("missing.jpg"), kAppOctetStream, "", 4, true);
  message.AddPart(" " + odd + "\r\n", kAppOctetStream, "", 4, true);  // trimmed
  message.Compose();
  EXPECT_EQ(message.body,
            "This is a multi-part message in MIME format.\r\n"
            "\r\n"
            "--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\n"
            "Content-Type: application/octet-stream; file=\"my shot.jpg\"\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"my shot.jpg\"\r\n"
            "\r\n"
            "YWJj\r\n"
            "\r\n"
            "--QZ_MAIL_PaRt_BoUnDaRy_05151998--\r\n");
}

// body is set after AddPart, yet the text part still comes before the attachment. Bare LF becomes
// CRLF and the trailing empty line is dropped, so the text ends with "line two\r\n" right before
// the boundary.
TEST_F(MimeComposition, TextPartComesFirstWithUnixLineBreaksMadeSmtpSafe) {
  const std::string file = dir_.File("a.txt");
  WriteFileBytes(file, "x");
  CMIMEMessage message(&clock_);
  message.AddReceiver("r", "");
  message.AddPart(file, kAppOctetStream, "", 4, true);
  message.body = "line one\nline two\n\n";
  message.Compose();
  const std::string text_part =
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7Bit\r\n\r\nline one\r\nline two\r\n"
      "--QZ_MAIL_PaRt_BoUnDaRy_05151998\r\nContent-Type: application/octet-stream";
  EXPECT_NE(message.body.find(text_part), std::string::npos) << message.body;
}

// The body as a streamed message hands it out.
std::string Streamed(CMIMEMessage& message, bool& whole) {
  std::string out;
  whole = message.WriteBody([&out](const char* data, size_t size) {
    out.append(data, size);
    return true;
  });
  return out;
}

// The deleter closes only a file that fopen actually opened, so a failed open yields an empty
// pointer and never reaches fclose.
std::shared_ptr<std::FILE> Open(const std::string& path) {
  return std::shared_ptr<std::FILE>(std::fopen(path.c_str(), "rb"), [](std::FILE* f) {
    if (f) std::fclose(f);
  });
}

// Python's email package reads the header: Message-ID of the form <time.random@domain>, Date
// in RFC 5322 form (four-digit year, numeric zone) naming the clock's instant, no defects.
constexpr const char* kReadHeader = R"PY(
import email, email.policy, email.utils, re, sys
with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
assert not message.defects, message.defects
raw_date = message.get("Date")
assert re.fullmatch(r"[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}", raw_date), raw_date
print(int(email.utils.parsedate_to_datetime(raw_date).timestamp()))
print(message.get("Message-ID"))
)PY";

// For each sender, 200 messages composed in the same clock second must carry 200 distinct ids.
// Only the first one goes through Python, which must read its Date back as 1344061959 and echo its
// Message-ID. The regex requires that second, a dot, 16 lowercase hex digits and the expected
// domain, with the domain's dots escaped so they match only a dot.
TEST_F(MimeComposition, MessageIdIsUniqueAndNamesTheSendersDomain) {
  const struct {
    const char* sender;
    std::string domain;
  } cases[] = {
      {"Camera One <cam@example.org>", "example.org"},
      {"cam@mail.example.org", "mail.example.org"},
      {"s", LocalHostName()},             // no domain: this machine's name
      {"x@bad domain", LocalHostName()},  // nothing unsafe goes into the header
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
      CMIMEMessage message(&clock_);
      message.sender = c.sender;
      message.AddReceiver("r@example.org", "");
      message.subject = "motion";
      message.body = "text";
      message.Compose();
      ids.insert(message.message_id);
      if (i > 0) continue;
      const std::string path = dir_.File("mail.eml");
      WriteFileBytes(path, message.Header() + message.body);
      std::string output;
      ASSERT_EQ(testing::RunPython(kReadHeader, testing::ShellQuote(path), output), 0) << output;
      EXPECT_EQ(output, "1344061959\n" + message.message_id + "\n");
      EXPECT_TRUE(std::regex_match(
          message.message_id,
          std::regex("<1344061959\\.[0-9a-f]{16}@" +
                     std::regex_replace(c.domain, std::regex("\\."), "\\.") + ">")))
          << message.message_id;
    }
    EXPECT_EQ(ids.size(), 200u);  // the same second, every id its own
  }
}

// The same message is built twice. One copy holds its attachments in memory through AddPart. The
// other takes already opened files that WriteBody reads while writing. The Header() and the full
// body must match, and a second file checks that parts follow one another correctly in the stream.
TEST_F(MimeComposition, StreamedBodyIsTheComposedBodyByteForByte) {
  // Sizes around the 54-byte lines and the encoder's 54 KiB blocks, and two files in a row.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{54}, size_t{54 * 1024},
                            size_t{54 * 1024 + 1}, size_t{200003}}) {
    std::string data;
    // Adding size to each byte makes every run's data differ, so output left over from an earlier
    // size would not match.
    for (size_t i = 0; i < size; ++i) data.push_back(static_cast<char>(i * 7 + size));
    const std::string path = dir_.File("motion_cam1.jpg");
    WriteFileBytes(path, data);
    WriteFileBytes(dir_.File("second.bin"), "tail");
    const auto fill = [&](CMIMEMessage& message) {
      message.sender = "s";
      message.AddReceiver("r", "");
      message.subject = "subject";
      message.body = "Look at the picture ...";
      message.message_id = "<1344061959.00000000000000aa@korvane.test>";  // one mail, two ways
    };
    CMIMEMessage in_memory(&clock_);
    fill(in_memory);
    in_memory.AddPart(path, kAppOctetStream, "", 4, true);
    in_memory.AddPart(dir_.File("second.bin"), kAppOctetStream, "", 4, true);
    in_memory.Compose();
    CMIMEMessage streamed(&clock_);
    fill(streamed);
    streamed.StreamAttachments(true);
    streamed.AttachOpenFile(path, Open(path));
    streamed.AttachOpenFile(dir_.File("second.bin"), Open(dir_.File("second.bin")));
    streamed.Compose();
    EXPECT_EQ(streamed.Header(), in_memory.Header());
    bool whole = false;
    EXPECT_TRUE(Streamed(streamed, whole) == in_memory.body) << size;
    EXPECT_TRUE(whole);
    // In streamed form, body holds only the text and part headers, not the encoded file.
    EXPECT_LT(streamed.body.size(), 1000u);  // the attachment is not held
  }
}

TEST_F(MimeComposition, AttachmentThatFailsToReadLeavesTheBodyIncomplete) {
  // A folder opens like a file but every read fails.
  CMIMEMessage message(&clock_);
  message.AddReceiver("r", "");
  message.StreamAttachments(true);
  message.AttachOpenFile(dir_.path(), Open(dir_.path()));
  message.Compose();
  // whole starts true, so a false result can only come from WriteBody reporting the failed read.
  bool whole = true;
  Streamed(message, whole);
  EXPECT_FALSE(whole);
}

// A plain name is kept as given: no blank is added before '<' and a trailing blank stays. A name
// with ',' or ';' is quoted, with inner quotes escaped. Non-ASCII becomes a Q encoded word: valid
// UTF-8 is labelled utf-8, with ',' as =2C, blanks as '_' and the trailing blank dropped, while
// the lone byte \xfc is labelled windows-1252.
TEST(MailEncoding, RecipientsAndSubjects) {
  const struct {
    const char* name;
    const char* address;
    const char* text;
  } recipients[] = {
      {"", "a@x", "<a@x>"},
      {"Bob ", "b@x", "Bob <b@x>"},  // today's bytes: the blank is the user's
      {"J. Smith", "j@x", "J. Smith<j@x>"},
      {"Smith, John", "j@x", "\"Smith, John\" <j@x>"},
      {"say \"hi\"; ok", "h@x", "\"say \\\"hi\\\"; ok\" <h@x>"},
      {"B\xc3\xbcro, G\xc3\xa4rtnerei ", "o@x", "=?utf-8?q?B=C3=BCro=2C_G=C3=A4rtnerei?= <o@x>"},
      {"B\xfcro", "o@x", "=?windows-1252?q?B=FCro?= <o@x>"},  // written on Windows
  };
  for (const auto& r : recipients) EXPECT_EQ(RecipientText(r.name, r.address), r.text) << r.name;
  EXPECT_EQ(SubjectText("Attention: A motion was detected !"),
            "Attention: A motion was detected !");
  // ASCII subjects pass unchanged. Once encoding is needed, '?', '=' and '_' are escaped as =3F,
  // =3D and =5F, since they carry meaning inside an encoded word, and the blank becomes '_'.
  EXPECT_EQ(SubjectText("Gr\xc3\xbc\xc3\x9f"
                        "e ?=_"),
            "=?utf-8?q?Gr=C3=BC=C3=9Fe_=3F=3D=5F?=");
  // Long texts: words of at most 75 characters that never end inside a character.
  std::string umlauts;
  for (int i = 0; i < 40; ++i) umlauts += "\xc3\xbc";
  // 40 copies of ü are 80 bytes, and as =XX escapes 240 characters, too many for one word, so
  // EncodedWords returns several words separated by blanks.
  const std::string words = EncodedWords(umlauts);
  size_t start = 0;
  int count = 0;
  for (size_t end; start <= words.size(); start = end + 1, ++count) {
    end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(start, end - start);
    ASSERT_LE(word.size(), 75u);
    // The payload lies between the 10-character "=?utf-8?q?" and the closing "?=". A length
    // divisible by 6 means each word holds only whole =C3=BC pairs.
    const std::string payload = word.substr(10, word.size() - 12);
    EXPECT_EQ(payload.size() % 6, 0u) << word;
  }
  EXPECT_GT(count, 1);
}

// Every header line must fit in 78 characters. Joining each continuation line, one starting with a
// blank or tab, onto the line before must give back the exact To: and Subject: text, so folding
// may only insert CRLF before a blank that is already there.
TEST_F(MimeComposition, LongHeaderLinesAreFoldedAtBlanks) {
  CMIMEMessage message(&clock_);
  message.sender = "s";
  std::string unfolded_to = "To: ";
  for (int i = 0; i < 30; ++i) {
    const std::string address = "receiver.number." + std::to_string(100 + i) + "@korvane.test";
    message.AddReceiver(address, "");
    unfolded_to += (i ? ", <" : "<") + address + ">";
  }
  std::string subject;
  for (int i = 0; i < 150; ++i) subject += "word" + std::to_string(i) + " ";
  message.subject = subject;
  message.Compose();
  const std::string& header = message.Header();
  std::string unfolded;
  size_t start = 0;
  for (size_t end; (end = header.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = header.substr(start, end - start);
    EXPECT_LE(line.size(), 78u) << line;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      unfolded += line;  // a continuation
    } else {
      unfolded += "\n" + line;
    }
  }
  EXPECT_NE(unfolded.find("\n" + unfolded_to + "\n"), std::string::npos) << header;
  EXPECT_NE(unfolded.find("\nSubject: " + subject + "\n"), std::string::npos) << header;
}

TEST_F(MimeComposition, TextThatIsNotAsciiGoesQuotedPrintableWithItsCharset) {
  // '=' and non-ASCII bytes become =XX, and CRLF stays a real break. A blank or tab inside a line
  // stays, but one that ends a line is escaped: "b " before CRLF becomes b=20, and the final tab
  // becomes =09.
  EXPECT_EQ(QuotedPrintable("a=b \r\n\xc3\xbc\tx\t"), "a=3Db=20\r\n=C3=BC\tx=09");
  EXPECT_EQ(QuotedPrintable(std::string(100, 'y')),
            std::string(75, 'y') + "=\r\n" + std::string(25, 'y'));
  // No escape is cut by a soft break.
  EXPECT_EQ(QuotedPrintable(std::string(74, 'y') + "\xc3\xbc"),
            std::string(74, 'y') + "=\r\n=C3=BC");
  // Non-ASCII body text makes Compose label the text part utf-8 and quoted-printable instead of
  // 7Bit.
  CMIMEMessage message(&clock_);
  message.AddReceiver("r", "");
  message.body = "Gr\xc3\xbc\xc3\x9f\xc3\xa9 aus dem B\xc3\xbcro";
  message.Compose();
  EXPECT_NE(message.body.find("Content-Type: text/plain; charset=utf-8\r\n"
                              "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                              "Gr=C3=BC=C3=9F=C3=A9 aus dem B=C3=BCro\r\n--"),
            std::string::npos)
      << message.body;
}

}  // namespace
}  // namespace korvane
