#pragma once
// An SMTP server played from a script, behind the TcpStream seam. The greeting is available
// right after connecting; every complete command line (and the end of the DATA text) releases
// the next scripted reply. A reply is a list of pieces, each handed out by one Receive, so
// replies split across packets and lines can be played. A client that waits for a reply the
// script does not hold gets a receive error.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/tcp_stream.h"

namespace korvane::testing {

struct ScriptedSmtpServer {
  using Reply = std::vector<std::string>;  // pieces
  Reply greeting{"220 ready\r\n"};
  std::deque<Reply> replies;
  bool fail_create = false;
  bool fail_connect = false;

  // What happened.
  std::vector<std::string> commands;  // lines without CR LF, DATA text excluded
  std::vector<std::string> messages;  // DATA text as sent, up to the terminating ".\r\n"
  std::vector<std::string> connects;  // "host:port"
  std::string bytes;                  // everything the client sent
  int streams_created = 0;
  int closes = 0;
  bool open = false;

  // A standard accepting dialogue for recipients recipients.
  void AcceptAll(int recipients);
  std::unique_ptr<TcpStreamFactory> Factory();

  // Server side state.
  std::deque<std::string> available;  // released pieces
  std::string line;
  bool in_data = false;
};

}  // namespace korvane::testing
