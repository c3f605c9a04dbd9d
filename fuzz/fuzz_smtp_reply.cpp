// Server bytes into the SMTP client: connect, send a message with two recipients, a body
// holding dot lines and a streamed attachment, disconnect, with every reply read from the fuzzer's
// input in pieces whose sizes the input chooses. What the client sends must never end the DATA text
// early.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mail/mime_message.h"
#include "mail/smtp_client.h"
#include "platform/clock.h"
#include "platform/tcp_stream.h"

namespace {

class FuzzStream : public korvane::TcpStream {
 public:
  FuzzStream(const uint8_t* data, size_t size, std::string& sent)
      : data_(data), size_(size), sent_(sent) {}
  bool Connect(const std::string&, uint16_t) override { return open_ = true; }
  bool Listen(const std::string&, uint16_t) override { return false; }
  std::unique_ptr<korvane::TcpStream> Accept(int) override { return nullptr; }
  long Send(const void* data, size_t size) override {
    if (!open_) return -1;
    sent_.append(static_cast<const char*>(data), size);
    return static_cast<long>(size);
  }
  long Receive(void* data, size_t size) override {
    if (!open_ || size_ == 0) return -1;
    const size_t take = std::min({size, size_, size_t{1} + data_[0] % 97});
    std::memcpy(data, data_, take);
    data_ += take;
    size_ -= take;
    return static_cast<long>(take);
  }
  bool LocalAddress(std::string&, uint16_t&) override { return false; }
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }

 private:
  const uint8_t* data_;
  size_t size_;
  std::string& sent_;
  bool open_ = false;
};

class FuzzFactory : public korvane::TcpStreamFactory {
 public:
  FuzzFactory(const uint8_t* data, size_t size, std::string& sent)
      : data_(data), size_(size), sent_(sent) {}
  std::unique_ptr<korvane::TcpStream> Create() override {
    return std::make_unique<FuzzStream>(data_, size_, sent_);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  std::string& sent_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string sent;
  FuzzFactory factory(data, size, sent);
  korvane::FakeClock clock;
  // Odd sizes take the address form: EHLO, the extensions, STARTTLS or the logon.
  korvane::CSMTP smtp(factory,
                      size % 2 ? "smtp://cam:secret@mail.example.net:2525?insecure-auth=1"
                               : "mail.example.net:2525",
                      25);
  if (smtp.Connect()) {
    korvane::CMIMEMessage message(&clock);
    message.sender = "s@x";
    message.AddReceiverList("a@x;Bob <b@x>");
    message.subject = "subject";
    message.body = ".\r\nline\r\n.x\r\n..\r\n.";
    message.StreamAttachments(true);
    std::shared_ptr<std::FILE> file(std::tmpfile(), [](std::FILE* f) {
      if (f) std::fclose(f);
    });
    if (file) {
      std::fwrite(data, 1, std::min<size_t>(size, 200), file.get());
      std::rewind(file.get());
      message.AttachOpenFile("a.bin", file);
    }
    smtp.SendMail(message);
    smtp.Disconnect();
  }
  // The end-of-data mark appears at most once, and only at the very end of the DATA text.
  const size_t data_start = sent.find("DATA\r\n");
  if (data_start != std::string::npos) {
    const size_t end = sent.find("\r\n.\r\n", data_start);
    if (end != std::string::npos && sent.compare(end + 5, 4, "QUIT") != 0 &&
        end + 5 != sent.size()) {
      std::abort();
    }
  }
  return 0;
}
