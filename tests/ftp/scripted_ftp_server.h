#pragma once
// An FTP server played from a script, behind the TcpStream seam. The control connection hands
// out the greeting at once and then one scripted chunk after each complete command line, so a
// client that sends before it has read a whole reply gets out of step and fails visibly.
// Data connections (passive connects and active accepts) take uploaded bytes and hand out the
// download bytes. Single-threaded, like the client.

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/tcp_stream.h"

namespace korvane::testing {

struct ScriptedFtpServer {
  // Replies released one per command line; an entry may hold several lines ("150 ..\r\n226
  // ..\r\n"). The greeting is the text available right after connecting.
  std::string greeting = "220 ready\r\n";
  std::deque<std::string> replies;
  // Queues each text as one reply line ended by CR LF.
  void Reply(std::initializer_list<std::string> lines);

  // Scripted behaviour.
  bool fail_create = false;
  bool fail_connect = false;
  size_t max_send = 0;   // > 0: every Send on a data connection takes at most this many bytes
  std::string download;  // what a data connection hands out
  std::string local_address = "127.0.0.1";  // of the control connection

  // What happened.
  std::vector<std::string> commands;  // control lines without CR LF
  std::string control_bytes;          // everything written on the control connection
  std::vector<std::pair<std::string, uint16_t>> connects;  // control first, then data
  std::vector<std::string> uploads;                        // bytes received per data connection
  std::vector<std::string> listens;  // near addresses of active-mode listeners
  int data_connections = 0;
  int sends = 0;  // data Send calls
  bool control_open = false;
  int control_closes = 0;

  // The pending bytes of the control connection.
  std::string control_pending;

  std::unique_ptr<TcpStreamFactory> Factory();
};

}  // namespace korvane::testing
