/*
 * Fakes the server side of an SMTP exchange. The factory's streams all read and write one shared
 * ScriptedSmtpServer record. Send splits written bytes into CRLF commands, and after a DATA
 * answered with 354 it collects text up to the dot line as one message. Each command or message
 * releases the next scripted reply, which Receive hands out piece by piece. Tests queue replies
 * first, for instance with AcceptAll, and afterwards inspect commands, messages, bytes and the
 * open/close counts.
 */
#include "tests/mail/scripted_smtp_server.h"

#include <algorithm>
#include <cstring>

namespace korvane::testing {
namespace {

class ScriptedSmtpStream : public TcpStream {
 public:
  explicit ScriptedSmtpStream(ScriptedSmtpServer& server) : server_(server) {}
  ~ScriptedSmtpStream() override { Close(); }

  bool Connect(const std::string& host, uint16_t port) override {
    server_.connects.push_back(host + ":" + std::to_string(port));
    if (server_.fail_connect) return false;
    // The stream's own flag and the shared record's flag are set together, so a test can see the
    // connection from the server record.
    open_ = server_.open = true;
    Release(server_.greeting);
    return true;
  }
  bool Listen(const std::string&, uint16_t) override { return false; }
  std::unique_ptr<TcpStream> Accept(int) override { return nullptr; }
  // Bytes accumulate in server_.line, so a command split over several Send calls is handled only
  // once its CRLF arrives. The kept message ends with the CRLF before the dot, and all five bytes
  // of CRLF.CRLF are removed from the buffer.
  long Send(const void* data, size_t size) override {
    if (!open_) return -1;
    server_.bytes.append(static_cast<const char*>(data), size);
    server_.line.append(static_cast<const char*>(data), size);
    for (;;) {
      if (server_.in_data) {
        const size_t end = server_.line.find("\r\n.\r\n");
        if (end == std::string::npos) break;
        server_.messages.push_back(server_.line.substr(0, end + 2));
        server_.line.erase(0, end + 5);
        server_.in_data = false;
        Next();
        continue;
      }
      const size_t end = server_.line.find("\r\n");
      if (end == std::string::npos) break;
      const std::string command = server_.line.substr(0, end);
      server_.line.erase(0, end + 2);
      server_.commands.push_back(command);
      // Only a DATA accepted with 354 starts the text.
      const bool data = command == "DATA" && !server_.replies.empty() &&
                        !server_.replies.front().empty() &&
                        server_.replies.front().front().rfind("354", 0) == 0;
      // Next pops the reply just inspected, which is why data is decided before this call. The
      // reply to DATA is released before text mode begins.
      Next();
      if (data) server_.in_data = true;
    }
    return static_cast<long>(size);
  }
  // Hands out at most one queued piece per call, or part of it when size is smaller, so a reply
  // scripted in pieces reaches the client over separate reads. Returns -1 when closed or when
  // nothing is queued.
  long Receive(void* data, size_t size) override {
    if (!open_ || server_.available.empty()) return -1;
    std::string& piece = server_.available.front();
    const size_t take = std::min(size, piece.size());
    std::memcpy(data, piece.data(), take);
    piece.erase(0, take);
    if (piece.empty()) server_.available.pop_front();
    return static_cast<long>(take);
  }
  bool LocalAddress(std::string& address, uint16_t& port) override {
    address = "127.0.0.1";
    port = 40000;
    return open_;
  }
  // Counts a close only when the stream was open, so the destructor's Close after an explicit one
  // is not counted twice.
  void Close() override {
    if (open_) ++server_.closes;
    open_ = server_.open = false;
  }
  bool IsOpen() const override { return open_; }

 private:
  void Release(const ScriptedSmtpServer::Reply& reply) {
    for (const std::string& piece : reply) server_.available.push_back(piece);
  }
  void Next() {
    if (server_.replies.empty()) return;
    Release(server_.replies.front());
    server_.replies.pop_front();
  }

  ScriptedSmtpServer& server_;
  bool open_ = false;
};

class ScriptedSmtpFactory : public TcpStreamFactory {
 public:
  explicit ScriptedSmtpFactory(ScriptedSmtpServer& server) : server_(server) {}
  std::unique_ptr<TcpStream> Create() override {
    if (server_.fail_create) return nullptr;
    ++server_.streams_created;
    return std::make_unique<ScriptedSmtpStream>(server_);
  }

 private:
  ScriptedSmtpServer& server_;
};

}  // namespace

// Queues success replies in the order a client's steps consume them: hello, sender, one per
// recipient, 354 for DATA, 250 for the text, then the closing command. The connect greeting comes
// from greeting, not from this queue.
void ScriptedSmtpServer::AcceptAll(int recipients) {
  replies.push_back({"250 hello\r\n"});
  replies.push_back({"250 sender ok\r\n"});
  for (int i = 0; i < recipients; ++i) replies.push_back({"250 recipient ok\r\n"});
  replies.push_back({"354 go ahead\r\n"});
  replies.push_back({"250 queued\r\n"});
  replies.push_back({"221 bye\r\n"});
}

std::unique_ptr<TcpStreamFactory> ScriptedSmtpServer::Factory() {
  return std::make_unique<ScriptedSmtpFactory>(*this);
}

}  // namespace korvane::testing
