#include "mail/smtp_client.h"

#include <gtest/gtest.h>

#include "mail/mime_message.h"
#include "tests/mail/scripted_smtp_server.h"

namespace korvane {
namespace {

using testing::ScriptedSmtpServer;

class SmtpDialogue : public ::testing::Test {
 protected:
  SmtpDialogue() : factory_(server_.Factory()) {}

  // A message from s to the given receivers with a plain body.
  std::unique_ptr<CMailMessage> Message(const std::string& receivers,
                                        const std::string& text = "hello") {
    auto message = std::make_unique<CMailMessage>(&clock_);
    message->sender = "s@x";
    message->subject = "subject";
    message->body = text;
    if (!receivers.empty()) message->AddReceiverList(receivers);
    return message;
  }

  ScriptedSmtpServer server_;
  std::unique_ptr<TcpStreamFactory> factory_;
  FakeClock clock_;
};

TEST_F(SmtpDialogue, DeliversOneMessageInTheMinimalDialogue) {
  server_.AcceptAll(2);
  CSMTP smtp(*factory_, "mail.example.net", 25);
  ASSERT_EQ(smtp.Connect(), 1) << smtp.ErrorText();
  EXPECT_EQ(smtp.Connect(), 1);  // already connected: nothing more is sent
  auto message = Message("a@x;Bob <b@x>");
  EXPECT_EQ(smtp.SendMail(*message), 1) << smtp.ErrorText();
  EXPECT_EQ(smtp.Disconnect(), 1);
  EXPECT_EQ(smtp.ErrorText(), "OK");
  ASSERT_EQ(server_.connects, std::vector<std::string>{"mail.example.net:25"});
  ASSERT_EQ(server_.commands.size(), 6u);
  EXPECT_EQ(server_.commands[0].rfind("HELO ", 0), 0u);
  EXPECT_GT(server_.commands[0].size(), 5u);
  EXPECT_EQ(server_.commands[1], "MAIL From: <s@x>");
  EXPECT_EQ(server_.commands[2], "RCPT TO: <a@x>");
  EXPECT_EQ(server_.commands[3], "RCPT TO: <b@x>");
  EXPECT_EQ(server_.commands[4], "DATA");
  EXPECT_EQ(server_.commands[5], "QUIT");
  ASSERT_EQ(server_.messages.size(), 1u);
  // The end-of-data line adds one empty line after the body.
  EXPECT_EQ(server_.messages[0], message->Header() + "hello\r\n\r\n");
  EXPECT_EQ(server_.closes, 1);
  EXPECT_FALSE(smtp.IsConnected());
}

TEST_F(SmtpDialogue, GreetingRefusedFailsConnect) {
  server_.greeting = {"554 no service\r\n"};
  CSMTP smtp(*factory_, "h", 25);
  EXPECT_EQ(smtp.Connect(), 0);
  EXPECT_EQ(smtp.ErrorText(), "Server didn't respond.");
  EXPECT_TRUE(server_.commands.empty());
  EXPECT_FALSE(server_.open);
  EXPECT_FALSE(smtp.IsConnected());
}

TEST_F(SmtpDialogue, RepliesAreReadWholeHoweverTheyArrive) {
  // A two-line greeting in two packets, a HELO reply cut inside its code and spread over
  // three lines: once mistaken for separate replies, now one each.
  server_.greeting = {"220-mail.example.net\r\n", "220 ready\r\n"};
  server_.replies.push_back({"25", "0-first\r\n250-sec", "ond\r\n250 last\r\n"});
  CSMTP smtp(*factory_, "h", 25);
  ASSERT_EQ(smtp.Connect(), 1) << smtp.ErrorText();
  server_.replies.push_back({"221 bye\r\n"});
  EXPECT_EQ(smtp.Disconnect(), 1) << smtp.ErrorText();
}

TEST_F(SmtpDialogue, RefusedSecondRecipientStillSendsData) {
  server_.replies = {{"250 hi\r\n"},           {"250 ok\r\n"}, {"250 ok\r\n"},
                     {"550 no such user\r\n"}, {"354 go\r\n"}, {"250 queued\r\n"}};
  CSMTP smtp(*factory_, "h", 25);
  ASSERT_EQ(smtp.Connect(), 1);
  auto message = Message("a@x;gone@x");
  EXPECT_EQ(smtp.SendMail(*message), 1);
  EXPECT_EQ(smtp.ErrorText(), "550:SMTP server error");  // left behind, not acted upon
  EXPECT_EQ(server_.messages.size(), 1u);
  // Named with the server's reason, for the e-mail protocol.
  EXPECT_EQ(smtp.RefusedRecipients(), std::vector<std::string>{"<gone@x>: 550 no such user"});
}

TEST_F(SmtpDialogue, RecipientReplyThatNeverComesEndsTheDialogue) {
  // No reply to the second RCPT: whatever came later would answer the wrong command.
  server_.replies = {{"250 hi\r\n"}, {"250 ok\r\n"}, {"250 ok\r\n"}};
  CSMTP smtp(*factory_, "h", 25);
  ASSERT_EQ(smtp.Connect(), 1);
  auto message = Message("a@x;b@x");
  EXPECT_EQ(smtp.SendMail(*message), 0);
  EXPECT_EQ(smtp.ErrorText(), "Socket Error");
  EXPECT_EQ(server_.commands.back(), "RCPT TO: <b@x>");
  EXPECT_TRUE(smtp.RefusedRecipients().empty());
}

TEST_F(SmtpDialogue, AttachmentThatCannotBeReadNeverEndsTheData) {
  // Without the end-of-data line the server drops the mail: it never goes out short of a part.
  server_.AcceptAll(1);
  CSMTP smtp(*factory_, "h", 25);
  ASSERT_EQ(smtp.Connect(), 1);
  CMIMEMessage message(&clock_);
  message.sender = "s@x";
  message.AddReceiver("a@x", "");
  message.body = "text";
  message.StreamAttachments(true);
  // A folder opens like a file, but every read fails.
  message.AttachOpenFile("/", std::shared_ptr<std::FILE>(std::fopen("/", "rb"), [](std::FILE* f) {
                           if (f) std::fclose(f);
                         }));
  EXPECT_EQ(smtp.SendMail(message), 0);
  EXPECT_EQ(smtp.ErrorText(), "File error");
  EXPECT_TRUE(server_.messages.empty());
  EXPECT_EQ(server_.bytes.find("\r\n.\r\n"), std::string::npos);
  EXPECT_FALSE(server_.open);
  EXPECT_FALSE(smtp.IsConnected());
}

TEST_F(SmtpDialogue, FailuresGiveTheirTexts) {
  const struct {
    const char* name;
    std::deque<ScriptedSmtpServer::Reply> replies;  // after the greeting
    int connect;
    int send;
    const char* error;
  } cases[] = {
      {"HELO refused", {{"501 bad\r\n"}}, 0, 0, "501:SMTP server error"},
      {"MAIL refused", {{"250 hi\r\n"}, {"553 sender\r\n"}}, 1, 0, "553:SMTP server error"},
      {"DATA refused",
       {{"250 hi\r\n"}, {"250 ok\r\n"}, {"250 ok\r\n"}, {"451 later\r\n"}},
       1,
       0,
       "451:SMTP server not ready for data"},
      {"end of data refused",
       {{"250 hi\r\n"}, {"250 ok\r\n"}, {"250 ok\r\n"}, {"354 go\r\n"}, {"554 spam\r\n"}},
       1,
       0,
       "554:SMTP server error"},
      {"server falls silent", {{"250 hi\r\n"}}, 1, 0, "Socket Error"},
      {"short reply", {{"2\r\n"}}, 0, 0, "2:SMTP server error"},
  };
  for (const auto& c : cases) {
    ScriptedSmtpServer server;
    server.replies = c.replies;
    auto factory = server.Factory();
    CSMTP smtp(*factory, "h", 25);
    EXPECT_EQ(smtp.Connect(), c.connect) << c.name;
    if (c.connect) {
      auto message = Message("a@x");
      EXPECT_EQ(smtp.SendMail(*message), c.send) << c.name;
    }
    EXPECT_EQ(smtp.ErrorText(), c.error) << c.name;
  }
}

TEST_F(SmtpDialogue, ServerThatClosesAndNoServerAtAll) {
  const struct {
    const char* name;
    void (*script)(ScriptedSmtpServer&);
    const char* error;
  } cases[] = {
      {"closes at once", [](ScriptedSmtpServer& s) { s.greeting = {}; }, "Server didn't respond."},
      {"refuses", [](ScriptedSmtpServer& s) { s.fail_connect = true; },
       "Unable to connect to server"},
      {"no socket", [](ScriptedSmtpServer& s) { s.fail_create = true; },
       "Unable to create the socket."},
  };
  for (const auto& c : cases) {
    ScriptedSmtpServer server;
    c.script(server);
    auto factory = server.Factory();
    CSMTP smtp(*factory, "h", 25);
    EXPECT_EQ(smtp.Connect(), 0) << c.name;
    EXPECT_EQ(smtp.ErrorText(), c.error) << c.name;
    EXPECT_FALSE(server.open) << c.name;
  }
}

TEST_F(SmtpDialogue, EndlessReplyIsCutOff) {
  server_.replies.push_back({});
  for (int i = 0; i < 2000; ++i)
    server_.replies.back().push_back("250-" + std::string(60, 'x') + "\r\n");
  CSMTP smtp(*factory_, "h", 25);
  EXPECT_EQ(smtp.Connect(), 0);
  EXPECT_EQ(smtp.ErrorText(), "Socket Error");
}

TEST_F(SmtpDialogue, QuitAnsweredWrongReturnsZeroButCloses) {
  server_.replies = {{"250 hi\r\n"}, {"250 not bye\r\n"}};
  CSMTP smtp(*factory_, "h", 25);
  ASSERT_EQ(smtp.Connect(), 1);
  EXPECT_EQ(smtp.Disconnect(), 0);
  EXPECT_EQ(smtp.ErrorText(), "250:SMTP server didn't terminate session");
  EXPECT_FALSE(smtp.IsConnected());
  EXPECT_FALSE(server_.open);
  EXPECT_EQ(smtp.Disconnect(), 1);  // not connected any more
}

TEST_F(SmtpDialogue, NothingIsSentWithoutRecipientsOrConnection) {
  CSMTP idle(*factory_, "h", 25);
  auto message = Message("a@x");
  EXPECT_EQ(idle.SendMail(*message), 0);
  EXPECT_EQ(idle.ErrorText(), "Must be connected");
  EXPECT_EQ(server_.streams_created, 0);

  server_.replies = {{"250 hi\r\n"}};
  CSMTP smtp(*factory_, "h", 25);
  ASSERT_EQ(smtp.Connect(), 1);
  const size_t sent = server_.bytes.size();
  auto empty = Message("");
  EXPECT_EQ(smtp.SendMail(*empty), 0);
  EXPECT_EQ(smtp.ErrorText(), "No Recipients");
  EXPECT_EQ(server_.bytes.size(), sent);
  EXPECT_TRUE(smtp.IsConnected());  // the owner disconnects
}

TEST_F(SmtpDialogue, LineBreaksInSettingsTextAreRefusedBeforeAnythingIsSent) {
  const struct {
    const char* name;
    std::string sender, receivers, subject;
    const char* error;
  } cases[] = {
      {"sender", "s@x>\r\nRCPT TO: <evil@x", "a@x", "s", "Line break in address"},
      {"address", "s@x", "a@x\nDATA", "s", "Line break in address"},
      {"display name", "s@x", "Bob\r\nBcc: evil@x <a@x>", "s", "Line break in address"},
      {"subject", "s@x", "a@x", "hi\r\nBcc: evil@x", "Line break in subject"},
  };
  for (const auto& c : cases) {
    ScriptedSmtpServer server;
    server.replies = {{"250 hi\r\n"}};
    auto factory = server.Factory();
    CSMTP smtp(*factory, "h", 25);
    ASSERT_EQ(smtp.Connect(), 1);
    const size_t sent = server.bytes.size();
    auto message = Message(c.receivers);
    message->sender = c.sender;
    message->subject = c.subject;
    EXPECT_EQ(smtp.SendMail(*message), 0) << c.name;
    EXPECT_EQ(smtp.ErrorText(), c.error) << c.name;
    EXPECT_EQ(server.bytes.size(), sent) << c.name;
  }
  CSMTP smtp(*factory_, "mail.example.net\r\nHELO evil", 25);
  EXPECT_EQ(smtp.Connect(), 0);
  EXPECT_EQ(smtp.ErrorText(), "Line break in host name");
  EXPECT_EQ(server_.streams_created, 0);
}

TEST(DotStuff, EveryLineStartingWithADotGetsAnotherOne) {
  const struct {
    const char* body;
    const char* sent;
  } cases[] = {
      {".\r\nx\r\n", "..\r\nx\r\n"},        {"a\r\n.\r\nb\r\n", "a\r\n..\r\nb\r\n"},
      {"a\r\n.x\r\n", "a\r\n..x\r\n"},      {"a\r\n..\r\n", "a\r\n...\r\n"},
      {"a.b\r\n x.\r\n", "a.b\r\n x.\r\n"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DotStuff(c.body), c.sent) << c.body;
  // Handed over in two pieces cut anywhere, a streamed body is stuffed the same.
  const std::string body = ".a\r\n.\r\nb.\r\n..\r\n\r\n.";
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    DotStuffer stuffer;
    std::string out;
    stuffer.Append(body.data(), cut, out);
    stuffer.Append(body.data() + cut, body.size() - cut, out);
    EXPECT_EQ(out, DotStuff(body)) << cut;
  }
}

TEST_F(SmtpDialogue, DotLinesInTheBodyCannotEndTheDataEarly) {
  server_.AcceptAll(1);
  CSMTP smtp(*factory_, "h", 25);
  ASSERT_EQ(smtp.Connect(), 1);
  auto message = Message("a@x", ".\r\n.x\r\n..\r\nend");
  ASSERT_EQ(smtp.SendMail(*message), 1) << smtp.ErrorText();
  ASSERT_EQ(server_.messages.size(), 1u);
  EXPECT_EQ(server_.messages[0], message->Header() + "..\r\n..x\r\n...\r\nend\r\n\r\n");
}

TEST(SplitHostPort, OptionalPortAfterTheHost) {
  const struct {
    const char* text;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"mail.example.net", "mail.example.net", 25},
      {"127.0.0.1:2525", "127.0.0.1", 2525},
      {"smtp.x:587", "smtp.x", 587},
      {"smtp.x:0", "smtp.x:0", 25},
      {"smtp.x:65536", "smtp.x:65536", 25},
      {"smtp.x:abc", "smtp.x:abc", 25},
      {"smtp.x:", "smtp.x:", 25},
      {"::1", "::1", 25},
      {"[::1]:2525", "::1", 2525},
      {"", "", 25},
  };
  for (const auto& c : cases) {
    std::string host;
    uint16_t port = 0;
    SplitHostPort(c.text, 25, host, port);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
  ScriptedSmtpServer server;
  auto factory = server.Factory();
  CSMTP smtp(*factory, "", 25);
  smtp.SetServer("127.0.0.1:2525", 25);
  EXPECT_EQ(smtp.Host(), "127.0.0.1");
  EXPECT_EQ(smtp.Port(), 2525);
  smtp.SetServer(nullptr, 99);
  EXPECT_EQ(smtp.Port(), 2525);
}

}  // namespace
}  // namespace korvane
