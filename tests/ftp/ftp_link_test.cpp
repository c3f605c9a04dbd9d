/*
 * Drives CFtpLink against a scripted FTP server that records every connection, command and
 * uploaded byte. Each test queues, in order, the replies the server will give, then checks what
 * went over the wire. The fixture builds the server first, takes a stream factory from it and
 * hands that factory to the link, so every socket the link opens lands on the fake. Each queued
 * entry answers one command; an entry with two lines gives both the preliminary and the closing
 * reply of a transfer. The tests cover passive and active transfers, PASV parsing, the logon
 * sequence of each logon type, and how failures set reply_text and close the control connection.
 */
#include "ftp/ftp_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ftp/scripted_ftp_server.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

using testing::ReadFileBytes;
using testing::ScriptedFtpServer;
using testing::TempDir;
using testing::WriteFileBytes;
using Commands = std::vector<std::string>;

class FtpLinkTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so server_ exists before its factory is taken, and
  // factory_ exists before link_ binds to it; reordering the fields would break that chain.
  FtpLinkTest() : factory_(server_.Factory()), link_(*factory_) {}

  // Logs on with type 0 and no account or firewall data. The single queued 230 answers USER, so
  // the logon ends there and the recorded commands begin with USER u alone.
  bool LogOn() {
    server_.Reply({"230 welcome"});
    return link_.Logon("ftp.example.net", 21, "u", "p", "", "", "", "", 21, 0).ok();
  }
  // Queues the replies of one passive upload whose data port is 5001.
  void ScriptPassiveUpload() {
    server_.Reply({"200 Type set to I"});
    // The last two numbers are the port's high and low bytes: 19 * 256 + 137 = 5001.
    server_.Reply({"227 Entering Passive Mode (192,168,1,2,19,137)."});
    // One entry for STOR: the 150 preliminary reply, then the 226 that closes the transfer.
    server_.Reply({"150 Ok to send data.", "226 Transfer complete."});
  }

  ScriptedFtpServer server_;
  std::unique_ptr<TcpStreamFactory> factory_;
  CFtpLink link_;
  TempDir dir_;
};

TEST_F(FtpLinkTest, PassiveUploadConnectsToTheAddressOfThePasvReply) {
  ASSERT_TRUE(LogOn());
  const std::string local = dir_.File("pic.jpg");
  WriteFileBytes(local, std::string(10000, 'x') + "end");
  ScriptPassiveUpload();

  // Streaming reply_text shows the server's line if the upload fails.
  ASSERT_TRUE(link_.Upload("pic.jpg", local).ok()) << link_.reply_text();
  // Index 0 is the control connection made at logon; index 1 is the data connection.
  ASSERT_EQ(server_.connects.size(), 2u);
  EXPECT_EQ(server_.connects[1], std::make_pair(std::string("192.168.1.2"), uint16_t{5001}));
  // There is no PASS because the 230 answered USER directly.
  EXPECT_EQ(server_.commands, (Commands{"USER u", "TYPE I", "PASV", "STOR pic.jpg"}));
  ASSERT_EQ(server_.uploads.size(), 1u);
  EXPECT_EQ(server_.uploads[0], ReadFileBytes(local));
  // reply_text keeps the closing line of the transfer, not the 150.
  EXPECT_EQ(link_.reply_text(), "226 Transfer complete.");
}

TEST(ParsePassiveReply, ReadsHostAndPortOrRefuses) {
  std::string host;
  uint16_t port = 0;
  // The port is 19 * 256 + 137 = 5001.
  ASSERT_TRUE(ParsePassiveReply("227 Entering Passive Mode (192,168,1,2,19,137)", host, port));
  EXPECT_EQ(host, "192.168.1.2");
  EXPECT_EQ(port, 5001);
  // Refused in turn: no parentheses, no closing one, parentheses in the wrong order, too few
  // numbers, a field above 255, port zero, and a field too large for any integer type.
  for (const char* bad :
       {"227 Entering Passive Mode 192,168,1,2,19,137",
        "227 Entering Passive Mode (192,168,1,2,19,137",
        "227 Entering Passive Mode )192,168,1,2,19,137(", "227 (137)", "227 (1,2,3,4,300,1)",
        "227 (1,2,3,4,0,0)", "227 (1,2,3,4,99999999999999999999999,1)"}) {
    EXPECT_FALSE(ParsePassiveReply(bad, host, port)) << bad;
  }
}

TEST_F(FtpLinkTest, PasvReplyWithoutParenthesesFailsBeforeAnyDataConnection) {
  ASSERT_TRUE(LogOn());
  const std::string local = dir_.File("pic.jpg");
  WriteFileBytes(local, "data");
  server_.Reply({"200 Type set to I"});
  // Without parentheses the reply can't be parsed, so Upload stops before any data connection or
  // STOR.
  server_.Reply({"227 Entering Passive Mode 192,168,1,2,19,137"});

  EXPECT_FALSE(link_.Upload("pic.jpg", local).ok());
  EXPECT_EQ(server_.data_connections, 0);
  EXPECT_EQ(server_.commands, (Commands{"USER u", "TYPE I", "PASV"}));
}

TEST_F(FtpLinkTest, MultiLineRepliesAreReadWhole) {
  // The middle line starts with a different code after a dash, and that doesn't end the reply;
  // only a line with the opening code followed by a blank does.
  server_.greeting = "220-Welcome\r\n220-230 is not the end\r\n220 ready\r\n";
  // The second line has no code at all and stays part of the 331 reply.
  server_.Reply({"331-Password", "  please", "331 required"});
  server_.Reply({"230 logged in"});
  ASSERT_TRUE(link_.Logon("h", 21, "u", "p", "", "", "", "", 21, 0).ok()) << link_.reply_text();
  EXPECT_EQ(server_.commands, (Commands{"USER u", "PASS p"}));

  // A closing line needs the same code followed by a blank.
  server_.Reply({"211-Features", "212 other code", "211-still going", "211 End"});
  EXPECT_TRUE(link_.Command("FEAT").ok());
  // Only the closing line is kept in reply_text.
  EXPECT_EQ(link_.reply_text(), "211 End");
}

// One row of the logon table: the logon type, the code the server gives to each command in turn,
// the commands expected, whether the logon succeeds, and the host:port the control connection must
// reach.
struct LogonCase {
  int type;
  std::vector<int> answers;  // reply codes, one per command
  Commands commands;
  bool logged_on;
  std::string target;  // where the control connection goes
};

TEST_F(FtpLinkTest, EveryLogonTypeSendsItsSequence) {
  // The server listens on 2121, so the commands that name it carry the port.
  const std::string h = "ftp.example.net:2121";
  // Type 0 goes straight to the server. Types 1 to 8 go through the firewall fw:1021 with its user
  // fu and password fp. A 332 asks for the account, which is sent as ACCT a; a second 332 or a 530
  // fails. In the rows for types 1 and 7 that stop early, a 230 where the sequence expects a 331
  // ends the logon as a failure.
  const std::vector<LogonCase> cases = {
      {0, {230}, {"USER u"}, true, "ftp.example.net:2121"},
      {0, {331, 230}, {"USER u", "PASS p"}, true, "ftp.example.net:2121"},
      {0, {331, 332, 230}, {"USER u", "PASS p", "ACCT a"}, true, "ftp.example.net:2121"},
      {0, {331, 332, 332}, {"USER u", "PASS p", "ACCT a"}, false, "ftp.example.net:2121"},
      {0, {331, 530}, {"USER u", "PASS p"}, false, "ftp.example.net:2121"},
      {1,
       {331, 230, 331, 331, 230},
       {"USER fu", "PASS fp", "SITE " + h, "USER u", "PASS p"},
       true,
       "fw:1021"},
      {1, {230, 230}, {"USER fu", "SITE " + h}, false, "fw:1021"},
      {2,
       {331, 230, 331, 332, 230},
       {"USER fu", "PASS fp", "USER u@" + h, "PASS p", "ACCT a"},
       true,
       "fw:1021"},
      {3, {220, 331, 230}, {"OPEN " + h, "USER u", "PASS p"}, true, "fw:1021"},
      {4, {230, 331, 230}, {"USER fu", "USER u", "PASS p"}, true, "fw:1021"},
      {5, {331, 230}, {"USER u@" + h, "PASS p"}, true, "fw:1021"},
      {6, {331, 230, 230}, {"USER fu@" + h, "PASS fp", "USER u"}, true, "fw:1021"},
      {7, {331, 230}, {"USER u@" + h + " fu", "PASS p"}, true, "fw:1021"},
      {7, {230}, {"USER u@" + h + " fu"}, false, "fw:1021"},
      {8, {331, 230}, {"USER u@fu@" + h, "PASS p@fp"}, true, "fw:1021"},
  };
  // Each row gets its own server and link, so no queued reply or recorded command leaks between
  // rows.
  for (const LogonCase& c : cases) {
    ScriptedFtpServer server;
    for (int code : c.answers) server.Reply({std::to_string(code) + " answer"});
    auto factory = server.Factory();
    CFtpLink link(*factory);
    // Several rows share a type, so the label adds the answer count to tell them apart in a
    // failure.
    const std::string label =
        "type " + std::to_string(c.type) + " answers " + std::to_string(c.answers.size());
    EXPECT_EQ(
        link.Logon("ftp.example.net", 2121, "u", "p", "a", "fw", "fu", "fp", 1021, c.type).ok(),
        c.logged_on)
        << label;
    EXPECT_EQ(server.commands, c.commands) << label;
    ASSERT_FALSE(server.connects.empty()) << label;
    EXPECT_EQ(server.connects[0].first + ":" + std::to_string(server.connects[0].second), c.target)
        << label;
    // A failed logon leaves the control connection closed; a successful one leaves it open.
    EXPECT_EQ(server.control_open, c.logged_on) << label;
  }
}

TEST_F(FtpLinkTest, FailedLogonSaysWhyAndClosesTheControlConnection) {
  server_.Reply({"331 password please"});
  server_.Reply({"530 Login incorrect."});
  const Status logon = link_.Logon("h", 21, "u", "wrong", "", "", "", "", 21, 0);
  EXPECT_FALSE(logon.ok());
  // The returned status carries the server's line, as reply_text does.
  EXPECT_EQ(logon.message(), "530 Login incorrect.");
  EXPECT_EQ(link_.reply_text(), "530 Login incorrect.");
  EXPECT_FALSE(link_.connected());
  // Exactly one close, from the failed logon.
  EXPECT_EQ(server_.control_closes, 1);

  ScriptedFtpServer refused;
  // A 421 greeting refuses the session before USER is sent.
  refused.greeting = "421 too many users\r\n";
  auto factory = refused.Factory();
  CFtpLink link(*factory);
  EXPECT_FALSE(link.Logon("h", 21, "u", "p", "", "", "", "", 21, 0).ok());
  EXPECT_TRUE(refused.commands.empty());
  EXPECT_FALSE(refused.control_open);

  // Types outside the table are refused before any connection.
  EXPECT_FALSE(link_.Logon("h", 21, "u", "p", "", "", "", "", 21, 9).ok());
  EXPECT_FALSE(link_.Logon("h", 21, "u", "p", "", "", "", "", 21, -1).ok());
  // Still only the connection of the first logon: types 9 and -1 opened none.
  EXPECT_EQ(server_.connects.size(), 1u);
}

TEST_F(FtpLinkTest, ConnectionFailuresGiveTheirTexts) {
  server_.fail_create = true;
  // OpenControl alone is enough to report a failed socket creation.
  EXPECT_FALSE(link_.OpenControl("h", 21).ok());
  EXPECT_EQ(link_.reply_text(), "Unable to create socket");
  server_.fail_create = false;
  server_.fail_connect = true;
  EXPECT_FALSE(link_.Logon("h", 21, "u", "p", "", "", "", "", 21, 0).ok());
  EXPECT_EQ(link_.reply_text(), "Unable to connect to server");
  EXPECT_FALSE(link_.connected());

  // A server that falls silent mid-reply.
  server_.fail_connect = false;
  // The greeting opens a multi-line reply but never sends its closing line, so the read runs dry
  // and fails as a network error.
  server_.greeting = "220-first line only\r\n";
  EXPECT_FALSE(link_.Logon("h", 21, "u", "p", "", "", "", "", 21, 0).ok());
  EXPECT_EQ(link_.reply_text(), "Network error");
}

TEST_F(FtpLinkTest, LineBreaksInCommandsAndNamesAreRefusedAndNothingIsSent) {
  ASSERT_TRUE(LogOn());
  const std::string local = dir_.File("pic.jpg");
  WriteFileBytes(local, "data");
  // Snapshot of the control bytes written so far, to show that the refused calls below send
  // nothing.
  const std::string before = server_.control_bytes;

  // An embedded CRLF would make the server read a second command, so the whole command is refused.
  EXPECT_FALSE(link_.Command("CWD x\r\nDELE important.jpg").ok());
  EXPECT_EQ(link_.reply_text(), kRefusedLineBreak);
  EXPECT_FALSE(link_.Upload("a.jpg\nDELE important.jpg", local).ok());
  EXPECT_EQ(link_.reply_text(), kRefusedLineBreak);
  // A lone CR is refused as well.
  EXPECT_FALSE(link_.Download("a\rb", dir_.File("out")).ok());
  EXPECT_EQ(server_.control_bytes, before);
  // None of the refused calls opened a data connection.
  EXPECT_EQ(server_.data_connections, 0);

  // A user name with a line break ends the logon with nothing of it on the wire.
  ScriptedFtpServer other;
  auto factory = other.Factory();
  CFtpLink link(*factory);
  EXPECT_FALSE(link.Logon("h", 21, "u\r\nSITE EXEC x", "p", "", "", "", "", 21, 0).ok());
  EXPECT_EQ(link.reply_text(), kRefusedLineBreak);
  // The control stream got no bytes at all and is not left open.
  EXPECT_TRUE(other.control_bytes.empty());
  EXPECT_FALSE(other.control_open);
}

TEST_F(FtpLinkTest, ShortSendsResendTheRemainder) {
  ASSERT_TRUE(LogOn());
  std::string content;
  // Each byte depends on its position modulo 26 and on its 4096-byte block, so a chunk sent twice
  // or at the wrong offset shows up in the comparison.
  for (int i = 0; i < 20000; ++i) content += static_cast<char>('a' + i % 26 + (i / 4096));
  const std::string local = dir_.File("big.bin");
  WriteFileBytes(local, content);
  ScriptPassiveUpload();
  // Each send of the fake moves at most 1000 bytes. The 20000-byte file therefore needs at least
  // 20 sends, and the rest of each short send must be sent again.
  server_.max_send = 1000;

  ASSERT_TRUE(link_.Upload("big.bin", local).ok()) << link_.reply_text();
  EXPECT_EQ(server_.uploads[0], content);
  EXPECT_GE(server_.sends, 20);
}

TEST_F(FtpLinkTest, ActiveUploadSendsPortOfTheListener) {
  ASSERT_TRUE(LogOn());
  const std::string local = dir_.File("pic.jpg");
  WriteFileBytes(local, "active bytes");
  server_.Reply({"200 Type set to I"});
  server_.Reply({"200 PORT command successful"});
  server_.Reply({"150 Opening data connection", "226 Transfer complete"});

  // With both flags false, Transfer does an active upload: it opens a listener and names it in
  // PORT instead of sending PASV.
  ASSERT_TRUE(link_.Transfer("pic.jpg", local, false, false).ok()) << link_.reply_text();
  // The fake listener's port is 5001 = 19 * 256 + 137.
  EXPECT_EQ(server_.commands,
            (Commands{"USER u", "TYPE I", "PORT 127,0,0,1,19,137", "STOR pic.jpg"}));
  // The listener was opened on the local address that PORT names.
  EXPECT_EQ(server_.listens, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(server_.uploads, (std::vector<std::string>{"active bytes"}));
}

TEST_F(FtpLinkTest, RefusedTransfersKeepTheServerLine) {
  ASSERT_TRUE(LogOn());
  const std::string local = dir_.File("pic.jpg");
  WriteFileBytes(local, "data");

  server_.Reply({"200 Type set to I"});
  server_.Reply({"227 Entering Passive Mode (127,0,0,1,19,137)"});
  // STOR is answered with 553 instead of 150, so the transfer fails and reply_text keeps that
  // line.
  server_.Reply({"553 Could not create file."});
  EXPECT_FALSE(link_.Upload("pic.jpg", local).ok());
  EXPECT_EQ(link_.reply_text(), "553 Could not create file.");

  // The closing reply decides: a 451 after the data went out is a failure.
  server_.Reply({"200 Type set to I"});
  server_.Reply({"227 Entering Passive Mode (127,0,0,1,19,137)"});
  server_.Reply({"150 go ahead", "451 Local error in processing"});
  EXPECT_FALSE(link_.Upload("pic.jpg", local).ok());
  EXPECT_EQ(link_.reply_text(), "451 Local error in processing");

  // Commands seen so far; the missing local file must add none, not even TYPE.
  const size_t sent = server_.commands.size();
  EXPECT_FALSE(link_.Upload("pic.jpg", dir_.File("missing.jpg")).ok());
  EXPECT_EQ(link_.reply_text(), "Unable to open file on local machine");
  EXPECT_EQ(server_.commands.size(), sent);
}

TEST_F(FtpLinkTest, DownloadReplacesTheLocalFileOnlyWhenComplete) {
  ASSERT_TRUE(LogOn());
  const std::string local = dir_.File("copy.jpg");
  WriteFileBytes(local, "older copy");

  server_.Reply({"200 Type set to I"});
  server_.Reply({"227 Entering Passive Mode (127,0,0,1,19,137)"});
  server_.Reply({"550 No such file"});
  // RETR gets a 550, and the existing local file is left as it was.
  EXPECT_FALSE(link_.Download("missing.jpg", local).ok());
  EXPECT_EQ(ReadFileBytes(local), "older copy");

  // The data the server sends on the next RETR.
  server_.download = std::string(9000, 'd');
  server_.Reply({"200 Type set to I"});
  server_.Reply({"227 Entering Passive Mode (127,0,0,1,19,137)"});
  server_.Reply({"150 sending", "226 done"});
  ASSERT_TRUE(link_.Download("pic.jpg", local).ok()) << link_.reply_text();
  EXPECT_EQ(ReadFileBytes(local), server_.download);
  EXPECT_EQ(server_.commands.back(), "RETR pic.jpg");
}

TEST_F(FtpLinkTest, ReplyThatFailsClosesTheConnection) {
  // No reply comes (a timeout), or one that never ends: the connection is out of step, so it
  // is closed rather than read by the next command.
  ASSERT_TRUE(LogOn());
  // Nothing is queued for NOOP, so no reply ever arrives.
  EXPECT_FALSE(link_.Command("NOOP").ok());
  EXPECT_EQ(link_.reply_text(), "Network error");
  EXPECT_FALSE(link_.connected());
  EXPECT_FALSE(server_.control_open);

  ScriptedFtpServer endless;
  endless.greeting = "220-hello\r\n";
  // About 2000 lines of 66 bytes each, over 130000 bytes and never closed, so the read gives up
  // with Reply too long before any command is sent.
  for (int i = 0; i < 2000; ++i) endless.greeting += "220-" + std::string(60, 'x') + "\r\n";
  auto factory = endless.Factory();
  CFtpLink link(*factory);
  EXPECT_FALSE(link.Logon("h", 21, "u", "p", "", "", "", "", 21, 0).ok());
  EXPECT_EQ(link.reply_text(), "Reply too long");
  EXPECT_TRUE(endless.commands.empty());
  EXPECT_FALSE(endless.control_open);
}

TEST_F(FtpLinkTest, FolderIsNotUploaded) {
  ASSERT_TRUE(LogOn());
  // A directory as the local path fails as an unopenable file before TYPE is sent.
  EXPECT_FALSE(link_.Upload("shots", dir_.path()).ok());
  EXPECT_EQ(link_.reply_text(), "Unable to open file on local machine");
  EXPECT_EQ(server_.commands, (Commands{"USER u"}));
}

TEST_F(FtpLinkTest, LogoffSendsQuitAndCloses) {
  ASSERT_TRUE(LogOn());
  EXPECT_TRUE(link_.Logoff().ok());
  EXPECT_EQ(server_.commands.back(), "QUIT");
  EXPECT_FALSE(link_.connected());
  EXPECT_FALSE(server_.control_open);
  // A second Logoff has no connection to use and fails with the network text.
  EXPECT_FALSE(link_.Logoff().ok());
  EXPECT_EQ(link_.reply_text(), "Network error");
}

}  // namespace
}  // namespace korvane
