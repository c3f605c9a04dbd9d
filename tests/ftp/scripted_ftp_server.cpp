/*
 * Plays an FTP server behind the TcpStream seam. The factory hands out ScriptedStreams that all
 * read and write the one ScriptedFtpServer they reference, so the server must outlive them. A
 * stream becomes the control connection if it connects while none is open, a data connection if it
 * connects while one is, and a listener after Listen, whose Accept returns a new data stream. Each
 * complete control command line releases one queued reply into control_pending, which control
 * receives drain.
 */
#include "tests/ftp/scripted_ftp_server.h"

#include <algorithm>
#include <cstring>

namespace korvane::testing {
namespace {

enum class Role { kNone, kControl, kData, kListener };

class ScriptedStream : public TcpStream {
 public:
  explicit ScriptedStream(ScriptedFtpServer& server, Role role = Role::kNone)
      : server_(server), role_(role) {
    if (role_ == Role::kData) Open();
  }
  ~ScriptedStream() override { Close(); }

  bool Connect(const std::string& host, uint16_t port) override {
    server_.connects.emplace_back(host, port);
    if (server_.fail_connect) return false;
    // The first connection while no control connection is open is the control one.
    role_ = server_.control_open ? Role::kData : Role::kControl;
    Open();
    return true;
  }
  bool Listen(const std::string& near_address, uint16_t) override {
    server_.listens.push_back(near_address);
    role_ = Role::kListener;
    open_ = true;
    return true;
  }
  std::unique_ptr<TcpStream> Accept(int) override {
    if (role_ != Role::kListener) return nullptr;
    return std::make_unique<ScriptedStream>(server_, Role::kData);
  }
  long Send(const void* data, size_t size) override {
    if (!open_) return -1;
    const char* bytes = static_cast<const char*>(data);
    if (role_ == Role::kData) {
      ++server_.sends;
      // With max_send 0 the whole buffer is taken. With max_send 1000, a 4096-byte Send takes 1000
      // bytes and returns 1000, so the client has to loop over short writes.
      size_t take = server_.max_send ? std::min(size, server_.max_send) : size;
      server_.uploads[upload_index_].append(bytes, take);
      return static_cast<long>(take);
    }
    server_.control_bytes.append(bytes, size);
    line_.append(bytes, size);
    size_t end;
    // A command split across several Sends waits in line_ until its CR LF arrives, while one Send
    // carrying two lines releases two replies. Once the script runs out, commands are still
    // recorded but nothing more is released.
    while ((end = line_.find("\r\n")) != std::string::npos) {
      server_.commands.push_back(line_.substr(0, end));
      line_.erase(0, end + 2);
      if (!server_.replies.empty()) {
        server_.control_pending += server_.replies.front();
        server_.replies.pop_front();
      }
    }
    return static_cast<long>(size);
  }
  long Receive(void* data, size_t size) override {
    if (!open_) return -1;
    std::string& source = role_ == Role::kData ? download_ : server_.control_pending;
    // Reading a reply before sending its command finds nothing and fails at once instead of
    // waiting.
    if (source.empty()) return role_ == Role::kData ? 0 : -1;  // data: end; control: timeout
    size_t take = std::min(size, source.size());
    std::memcpy(data, source.data(), take);
    source.erase(0, take);
    return static_cast<long>(take);
  }
  bool LocalAddress(std::string& address, uint16_t& port) override {
    if (!open_) return false;
    address = server_.local_address;
    // Fixed ports, so the address a client reports for itself can be checked exactly.
    port = role_ == Role::kListener ? 5001 : 40000;
    return true;
  }
  void Close() override {
    // Only the first Close of an open control stream clears control_open and counts, so the
    // destructor's Close after an explicit one adds nothing.
    if (open_ && role_ == Role::kControl) {
      server_.control_open = false;
      ++server_.control_closes;
    }
    open_ = false;
  }
  bool IsOpen() const override { return open_; }

 private:
  void Open() {
    open_ = true;
    if (role_ == Role::kControl) {
      server_.control_open = true;
      // Every control connect starts over with the greeting and replaces any text left unread.
      server_.control_pending = server_.greeting;
    } else if (role_ == Role::kData) {
      ++server_.data_connections;
      // The index is taken before emplace_back, so it names the entry just added. uploads grows by
      // one per data connection, in the order they open.
      upload_index_ = server_.uploads.size();
      server_.uploads.emplace_back();
      // Each data stream takes its own copy, so every data connection hands out the whole
      // download.
      download_ = server_.download;
    }
  }

  ScriptedFtpServer& server_;
  Role role_;
  bool open_ = false;
  std::string line_;
  std::string download_;
  size_t upload_index_ = 0;
};

class ScriptedFactory : public TcpStreamFactory {
 public:
  explicit ScriptedFactory(ScriptedFtpServer& server) : server_(server) {}
  std::unique_ptr<TcpStream> Create() override {
    // With fail_create set, Create returns null before any stream exists.
    if (server_.fail_create) return nullptr;
    return std::make_unique<ScriptedStream>(server_);
  }

 private:
  ScriptedFtpServer& server_;
};

}  // namespace

void ScriptedFtpServer::Reply(std::initializer_list<std::string> lines) {
  std::string chunk;
  // Reply({"150 a", "226 b"}) queues "150 a\r\n226 b\r\n" as one entry, which a single command
  // line releases.
  for (const std::string& line : lines) chunk += line + "\r\n";
  replies.push_back(chunk);
}

std::unique_ptr<TcpStreamFactory> ScriptedFtpServer::Factory() {
  return std::make_unique<ScriptedFactory>(*this);
}

}  // namespace korvane::testing
