// Server bytes into the FTP client: a logon of any type, then a passive and an active upload
// of an empty file, with every reply read from the fuzzer's input. A failed reply closes the
// control connection; the transfers then reopen it so they still read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ftp/ftp_link.h"
#include "platform/tcp_stream.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
};

class FuzzStream : public korvane::TcpStream {
 public:
  explicit FuzzStream(Input* input) : input_(input) {}
  bool Connect(const std::string&, uint16_t) override { return open_ = true; }
  bool Listen(const std::string&, uint16_t) override { return open_ = true; }
  std::unique_ptr<korvane::TcpStream> Accept(int) override {
    auto data = std::make_unique<FuzzStream>(nullptr);
    data->open_ = true;
    return data;
  }
  long Send(const void*, size_t size) override { return open_ ? static_cast<long>(size) : -1; }
  long Receive(void* data, size_t size) override {
    if (!open_) return -1;
    if (!input_) return 0;  // an accepted data connection: nothing to download
    if (input_->size == 0) return -1;
    // Short reads, so lines are split across receives.
    size_t take = std::min({size, input_->size, size_t{1} + input_->data[0] % 64});
    std::memcpy(data, input_->data, take);
    input_->data += take;
    input_->size -= take;
    return static_cast<long>(take);
  }
  bool LocalAddress(std::string& address, uint16_t& port) override {
    address = "127.0.0.1";
    port = 5001;
    return open_;
  }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }

 private:
  Input* input_;
  bool open_ = false;
};

class FuzzFactory : public korvane::TcpStreamFactory {
 public:
  explicit FuzzFactory(Input* input) : input_(input) {}
  std::unique_ptr<korvane::TcpStream> Create() override {
    // Uploads never read from a data connection, so every stream may share the input.
    return std::make_unique<FuzzStream>(input_);
  }

 private:
  Input* input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int logon_type = data[0] % 9;
  Input input{data + 1, size - 1};
  FuzzFactory factory(&input);
  korvane::CFtpLink link(factory);
  (void)link.Logon("host", 2121, "u", "p", "a", "fw", "fu", "fp", 21, logon_type);
  // Logon closes the connection when it fails; open one directly so the transfers still read.
  if (!link.connected()) (void)link.OpenControl("host", 21);
  (void)link.UploadBytes("a.jpg", "", true);
  if (!link.connected()) (void)link.OpenControl("host", 21);
  (void)link.UploadBytes("a.jpg", "", false);
  std::string host;
  uint16_t port = 0;
  korvane::ParsePassiveReply(link.reply_text(), host, port);
  (void)link.Logoff();
  return 0;
}
