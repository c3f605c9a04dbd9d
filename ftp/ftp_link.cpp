#include "ftp/ftp_link.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/tcp_stream.h"
#include "platform/tls_stream.h"

namespace korvane {
namespace {

constexpr size_t kBufferSize = 4096;
// Data blocks: larger than the control buffer so a fast link is not held up by system calls.
constexpr size_t kDataBlockSize = 65536;
// A longer reply line is cut; the rest up to its line feed is skipped.
constexpr size_t kMaxReplyLine = 8192;
// A whole reply, all its lines, is at most this long; past it the server is not answering.
constexpr size_t kMaxReply = 64 * 1024;
// Active mode: how often the wait for the data connection looks at the control connection.
constexpr int kAcceptSliceMs = 100;

constexpr const char* kUnableToCreateSocket = "Unable to create socket";
constexpr const char* kUnableToConnect = "Unable to connect to server";
constexpr const char* kNetworkError = "Network error";
constexpr const char* kLogonFailed = "Logon failed";
constexpr const char* kUnableToOpenFile = "Unable to open file on local machine";
constexpr const char* kFileError = "File error";
constexpr const char* kReplyTooLong = "Reply too long";

constexpr int kLoggedOn = -2;
constexpr int kFailed = -1;

// Per logon type: triples of (command code, next position on a 2xx reply, next position on a
// 3xx reply). Positions index this list; kLoggedOn and kFailed end the logon.
const std::array<std::vector<int>, CFtpLink::kLogonTypes> kLogonTable = {{
    {0, -2, 3, 1, -2, 6, 2, -2, -1},
    {3, 6, 3, 4, 6, -1, 5, -1, 9, 0, -2, 12, 1, -2, 15, 2, -2, -1},
    {3, 6, 3, 4, 6, -1, 6, -2, 9, 1, -2, 12, 2, -2, -1},
    {7, 3, 3, 0, -2, 6, 1, -2, 9, 2, -2, -1},
    {3, 6, 3, 4, 6, -1, 0, -2, 9, 1, -2, 12, 2, -2, -1},
    {6, -2, 3, 1, -2, 6, 2, -2, -1},
    {8, 6, 3, 4, 6, -1, 0, -2, 9, 1, -2, 12, 2, -2, -1},
    {9, -1, 3, 1, -2, 6, 2, -2, -1},
    {10, -2, 3, 11, -2, 6, 2, -2, -1},
}};

bool IsRegularFile(std::FILE* file) {
  struct stat info {};
  return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

long LeadingNumber(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

struct LogonValues {
  const std::string& user;
  const std::string& password;
  const std::string& account;
  const std::string& host;  // with ":port" when the port is not 21
  const std::string& firewall_user;
  const std::string& firewall_password;
};

std::string LogonCommand(int code, const LogonValues& v) {
  switch (code) {
    case 0:
      return "USER " + v.user;
    case 1:
      return "PASS " + v.password;
    case 2:
      return "ACCT " + v.account;
    case 3:
      return "USER " + v.firewall_user;
    case 4:
      return "PASS " + v.firewall_password;
    case 5:
      return "SITE " + v.host;
    case 6:
      return "USER " + v.user + "@" + v.host;
    case 7:
      return "OPEN " + v.host;
    case 8:
      return "USER " + v.firewall_user + "@" + v.host;
    case 9:
      return "USER " + v.user + "@" + v.host + " " + v.firewall_user;
    case 10:
      return "USER " + v.user + "@" + v.firewall_user + "@" + v.host;
    case 11:
      return "PASS " + v.password + "@" + v.firewall_password;
    default:
      return std::string();
  }
}

// Closes the file on every exit of a transfer.
struct FileCloser {
  std::FILE* file = nullptr;
  ~FileCloser() {
    if (file) std::fclose(file);
  }
  // The close result matters for a written file: buffered data meets a full disk here.
  bool Close() {
    if (!file) return true;
    bool ok = std::fclose(file) == 0;
    file = nullptr;
    return ok;
  }
};

}  // namespace

bool ParsePassiveReply(const std::string& reply, std::string& host, uint16_t& port) {
  size_t open = reply.find('(');
  size_t close = reply.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  std::string inner = reply.substr(open + 1, close - open - 1);
  size_t last = inner.rfind(',');
  if (last == std::string::npos) return false;
  long low = LeadingNumber(inner.substr(last + 1));
  inner.resize(last);
  last = inner.rfind(',');
  if (last == std::string::npos) return false;
  long high = LeadingNumber(inner.substr(last + 1));
  inner.resize(last);
  if (low < 0 || high < 0 || low > 255 || high > 255) return false;
  const long value = low + 256 * high;
  if (value == 0) return false;
  for (char& c : inner) {
    if (c == ',') c = '.';
  }
  host = inner;
  port = static_cast<uint16_t>(value);
  return true;
}

bool ParseExtendedPassiveReply(const std::string& reply, uint16_t& port) {
  const size_t open = reply.find('(');
  const size_t close = reply.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos || close - open < 5) return false;
  // "(|||6446|)": the delimiter may be any character, the same four times.
  const std::string inner = reply.substr(open + 1, close - open - 1);
  const char d = inner[0];
  if (inner.size() < 5 || inner[1] != d || inner[2] != d || inner.back() != d) return false;
  const std::string digits = inner.substr(3, inner.size() - 4);
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const long value = std::strtol(digits.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

void CFtpLink::SetDeadlines(const NetworkDeadlines& limits, int64_t job_deadline_ms) {
  limits_ = limits;
  job_deadline_ms_ = job_deadline_ms;
}

CFtpLink::CFtpLink(TcpStreamFactory& factory)
    : factory_(factory), in_buffer_(new char[kBufferSize]) {}

CFtpLink::~CFtpLink() { CloseControl(); }

Status CFtpLink::OpenControl(const std::string& host, int port) {
  CloseControl();
  reply_text_ = kUnableToCreateSocket;
  timed_out_.clear();
  use_epsv_ = false;
  std::unique_ptr<TcpStream> stream = factory_.Create();
  if (!stream) return Failed();
  stream->SetDeadline(job_deadline_ms_);
  reply_text_ = kUnableToConnect;
  if (port < 0 || port > 65535 || !stream->Connect(host, static_cast<uint16_t>(port))) {
    return Failed();
  }
  // Until the first reply is read the text says the streams were the last step.
  reply_text_ = kUnableToCreateSocket;
  control_ = std::move(stream);
  host_ = host;
  tls_started_ = false;
  in_begin_ = in_end_ = 0;
  connected_ = true;
  return Status::Ok();
}

void CFtpLink::CloseControl() {
  if (control_) control_->Close();
  control_.reset();
  in_begin_ = in_end_ = 0;
  connected_ = false;
}

bool CFtpLink::SendAll(TcpStream& stream, const char* data, size_t size) {
  while (size > 0) {
    long sent = stream.Send(data, size);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

Status CFtpLink::CheckText(const std::string& text) {
  if (!HasLineBreak(text)) return Status::Ok();
  reply_text_ = kRefusedLineBreak;
  return Failed();
}

Status CFtpLink::SendLine(const std::string& text) {
  if (!CheckText(text).ok()) return Failed();
  reply_text_ = kNetworkError;
  if (!connected_ || !control_) return Failed();
  std::string line = text + "\r\n";
  if (SendAll(*control_, line.data(), line.size())) return Status::Ok();
  CloseControl();  // a connection that cannot take a line is dead
  return Failed();
}

bool CFtpLink::FillBuffer(int64_t deadline_ms) {
  if (!control_) return false;
  const int64_t left = deadline_ms - SteadyNowMs();
  if (left <= 0 || !control_->WaitReadable(static_cast<int>(left))) {
    timed_out_ = "no reply within " + std::to_string((control_->TimeoutMs() + 999) / 1000) + " s";
    return false;
  }
  long got = control_->Receive(in_buffer_.get(), kBufferSize);
  if (got <= 0) return false;
  in_begin_ = 0;
  in_end_ = static_cast<size_t>(got);
  return true;
}

bool CFtpLink::ReadLine(int64_t deadline_ms, size_t& reply_bytes) {
  std::string line;
  for (;;) {
    if (in_begin_ == in_end_ && !FillBuffer(deadline_ms)) {
      // Whatever comes later on this connection would be taken for the next reply.
      reply_text_ = kNetworkError;
      CloseControl();
      return false;
    }
    const char* start = in_buffer_.get() + in_begin_;
    size_t available = in_end_ - in_begin_;
    const void* found = std::memchr(start, '\n', available);
    size_t take = found ? static_cast<size_t>(static_cast<const char*>(found) - start) : available;
    if (line.size() < kMaxReplyLine)
      line.append(start, std::min(take, kMaxReplyLine - line.size()));
    in_begin_ += take;
    reply_bytes += take;
    if (found) {
      ++in_begin_;
      ++reply_bytes;
    }
    if (reply_bytes > kMaxReply) {
      reply_text_ = kReplyTooLong;
      CloseControl();
      return false;
    }
    if (found) break;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  reply_text_ = line;
  if (!line.empty()) reply_class_ = line[0] - '0';
  return true;
}

Status CFtpLink::ReadReply() {
  if (!control_) {
    reply_text_ = kNetworkError;
    return Failed();
  }
  return Outcome(ReadReplyWithin(SteadyNowMs() + control_->TimeoutMs()));
}

bool CFtpLink::ReadReplyWithin(int64_t deadline_ms) {
  size_t reply_bytes = 0;
  if (!ReadLine(deadline_ms, reply_bytes)) return false;
  if (reply_text_.size() > 3 && reply_text_[3] == '-') {
    const long code = LeadingNumber(reply_text_);
    for (;;) {
      if (!ReadLine(deadline_ms, reply_bytes)) return false;
      if (reply_text_.size() >= 4 && reply_text_[3] == ' ' && LeadingNumber(reply_text_) == code) {
        break;
      }
    }
  }
  return true;
}

Status CFtpLink::Command(const std::string& text) {
  if (!text.empty() && !SendLine(text).ok()) return Failed();
  if (!ReadReply().ok()) return Failed();
  return Outcome(reply_class_ == 2);
}

Status CFtpLink::Logon(const std::string& host, int port, const std::string& user,
                       const std::string& password, const std::string& account,
                       const std::string& firewall_host, const std::string& firewall_user,
                       const std::string& firewall_password, int firewall_port, int logon_type) {
  if (logon_type < 0 || logon_type >= kLogonTypes) return Failed();
  const std::vector<int>& row = kLogonTable[static_cast<size_t>(logon_type)];
  // The connection goes to the host itself; the commands name it with its port when that is
  // not the standard one.
  const std::string host_text = port != 21 ? host + ":" + std::to_string(port) : host;
  const bool direct = logon_type == 0;
  if (!OpenControl(direct ? host : firewall_host, direct ? port : firewall_port).ok()) {
    CloseControl();
    return Failed();
  }
  auto fail = [this]() {
    // A half-logged-on connection is of no use to anyone; the next logon opens a new one.
    CloseControl();
    return Failed();
  };
  if (!Command("").ok()) return fail();
  if (require_tls_) {
    if (!Command("AUTH TLS").ok()) return fail();
    std::string why;
    // Bytes the server sent before the handshake must not count after it.
    in_begin_ = in_end_ = 0;
    control_ = StartTls(std::move(control_), host_, why, nullptr, limits_);
    if (!control_) {
      reply_text_ = why;
      return fail();
    }
    tls_started_ = true;
  }
  const LogonValues values{user, password, account, host_text, firewall_user, firewall_password};
  size_t position = 0;
  for (;;) {
    if (!SendLine(LogonCommand(row[position], values)).ok()) return fail();
    if (!ReadReply().ok()) return fail();
    if (reply_class_ != 2 && reply_class_ != 3) return fail();
    const int next = row[position + static_cast<size_t>(reply_class_) - 1];
    if (next == kLoggedOn) {
      if (require_tls_ && (!Command("PBSZ 0").ok() || !Command("PROT P").ok())) return fail();
      return Status::Ok();
    }
    if (next == kFailed) {
      reply_text_ = kLogonFailed;
      return fail();
    }
    position = static_cast<size_t>(next);
  }
}

bool CFtpLink::FailedForNow() const {
  if (!timed_out_.empty()) return true;
  const std::string& text = reply_text_;
  if (text.size() >= 3 && std::isdigit(static_cast<unsigned char>(text[0])) &&
      std::isdigit(static_cast<unsigned char>(text[1])) &&
      std::isdigit(static_cast<unsigned char>(text[2]))) {
    return text[0] == '4';
  }
  return text == kUnableToConnect || text == kNetworkError || text == kUnableToCreateSocket ||
         text == kReplyTooLong;
}

Status CFtpLink::Logoff() {
  Status sent = SendLine("QUIT");
  // Closed whether or not QUIT got through: a connection that cannot take a line is dead.
  CloseControl();
  return sent;
}

std::unique_ptr<TcpStream> CFtpLink::ConnectPassiveData() {
  std::string peer;
  uint16_t peer_port = 0;
  const bool peer_known = control_ && control_->PeerAddress(peer, peer_port);
  std::string host;
  uint16_t port = 0;
  // PASV can only name an IPv4 address; a server that refuses it may take EPSV.
  if (!use_epsv_ && !Command("PASV").ok()) {
    if (!connected_ || reply_class_ != 5) return nullptr;
    use_epsv_ = true;
  }
  if (use_epsv_) {
    if (!peer_known || !Command("EPSV").ok() || !ParseExtendedPassiveReply(reply_text_, port)) {
      return nullptr;
    }
    host = peer;
  } else {
    if (!ParsePassiveReply(reply_text_, host, port)) return nullptr;
    // The data goes where the control connection goes: a reply naming another host would make
    // the client send the files to a third party.
    if (peer_known && host != peer) {
      if (notice_) notice_("passive address " + host + " ignored, data connection to " + peer);
      host = peer;
    }
  }
  std::unique_ptr<TcpStream> data = factory_.Create();
  if (data) data->SetDeadline(job_deadline_ms_);
  // Connected before RETR/STOR is sent: a data connection that cannot be made then ends the
  // transfer while the control connection is still in step with the server.
  if (!data || !data->Connect(host, port)) {
    reply_text_ = kNetworkError;
    return nullptr;
  }
  return data;
}

std::unique_ptr<TcpStream> CFtpLink::PrepareData(bool passive) {
  if (passive) return ConnectPassiveData();
  reply_text_ = kNetworkError;
  std::string address;
  uint16_t control_port = 0;
  if (!control_ || !control_->LocalAddress(address, control_port)) return nullptr;
  // PORT can only name an IPv4 address.
  if (address.find(':') != std::string::npos) return nullptr;
  std::unique_ptr<TcpStream> listener = factory_.Create();
  if (listener) listener->SetDeadline(job_deadline_ms_);
  if (!listener || !listener->Listen(address, 0)) return nullptr;
  std::string listen_address;
  uint16_t listen_port = 0;
  if (!listener->LocalAddress(listen_address, listen_port)) return nullptr;
  for (char& c : address) {
    if (c == '.') c = ',';
  }
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, ",%d,%d", listen_port / 256, listen_port % 256);
  if (!Command("PORT " + address + numbers).ok()) return nullptr;
  return listener;
}

bool CFtpLink::CopyData(TcpStream& data, std::FILE* file, bool download) {
  std::unique_ptr<char[]> buffer(new char[kDataBlockSize]);
  if (download) {
    for (;;) {
      long got = data.Receive(buffer.get(), kDataBlockSize);
      if (got == 0) return true;
      if (got < 0) {
        // A broken or stalled data connection is a failed download, whatever the server says.
        reply_text_ = kNetworkError;
        return false;
      }
      if (std::fwrite(buffer.get(), 1, static_cast<size_t>(got), file) !=
          static_cast<size_t>(got)) {
        reply_text_ = kFileError;
        return false;
      }
    }
  }
  // Bytes the stream did not take stay at the front of the buffer and go out with the next
  // block.
  size_t held = 0;
  bool at_end = false;
  for (;;) {
    if (!at_end && held < kDataBlockSize) {
      size_t got = std::fread(buffer.get() + held, 1, kDataBlockSize - held, file);
      if (got < kDataBlockSize - held) {
        if (std::ferror(file)) {
          reply_text_ = kFileError;
          return false;
        }
        at_end = true;
      }
      held += got;
    }
    if (held == 0) return true;
    long sent = data.Send(buffer.get(), held);
    if (sent <= 0) {
      reply_text_ = kNetworkError;
      return false;
    }
    std::memmove(buffer.get(), buffer.get() + sent, held - static_cast<size_t>(sent));
    held -= static_cast<size_t>(sent);
  }
}

std::unique_ptr<TcpStream> CFtpLink::AcceptData(TcpStream& listener) {
  const int64_t deadline = SteadyNowMs() + kAcceptTimeoutMs;
  for (;;) {
    const int64_t left = EarlierDeadline(deadline, job_deadline_ms_) - SteadyNowMs();
    if (left <= 0) break;
    std::unique_ptr<TcpStream> accepted =
        listener.Accept(static_cast<int>(std::min<int64_t>(left, kAcceptSliceMs)));
    if (accepted) return accepted;
    // Anything the server says now refuses the transfer (425 no data connection, a 5xx):
    // waiting on would only wait out the time.
    if (in_begin_ < in_end_ || (control_ && control_->WaitReadable(0))) {
      if (ReadReply().ok() && reply_class_ != 4 && reply_class_ != 5) reply_text_ = kNetworkError;
      return nullptr;
    }
  }
  reply_text_ = kNetworkError;
  return nullptr;
}

bool CFtpLink::TransferFile(const std::string& remote_name, std::FILE* file, bool passive,
                            bool download) {
  if (!Command("TYPE I").ok()) return false;
  std::unique_ptr<TcpStream> data = PrepareData(passive);
  if (!data) return false;
  if (!SendLine((download ? "RETR " : "STOR ") + remote_name).ok()) return false;
  if (!ReadReply().ok() || reply_class_ != 1) return false;
  if (!passive) {
    std::unique_ptr<TcpStream> accepted = AcceptData(*data);
    data->Close();
    if (!accepted) {
      // Unless the server refused in so many words, it may still connect or answer later:
      // the connection is out of step.
      if (reply_class_ != 4 && reply_class_ != 5) CloseControl();
      return false;
    }
    data = std::move(accepted);
  }
  if (tls_started_) {
    std::string why;
    data = StartTls(std::move(data), host_, why, control_.get(), limits_);
    if (!data) {
      reply_text_ = why;
      CloseControl();
      return false;
    }
  }
  const bool copied = CopyData(*data, file, download);
  data->Close();
  data.reset();
  // The server's closing reply is read even after a failed copy: its reason (a 552 when its
  // disk is full) says more than ours.
  const std::string copy_error = reply_text_;
  const bool completed = Command("").ok();
  if (!copied) {
    if (!connected_ || (reply_class_ != 4 && reply_class_ != 5)) reply_text_ = copy_error;
    // After a broken data connection nobody knows what the server will say next.
    CloseControl();
    return false;
  }
  return completed;
}

Status CFtpLink::Transfer(const std::string& remote_name, const std::string& local_path,
                          bool passive, bool download) {
  if (!CheckText(remote_name).ok()) return Failed();
  // A download goes to a temporary file first so that a failed one never destroys an
  // existing local file.
  const std::string part_path = local_path + ".part";
  FileCloser file;
  file.file = std::fopen(download ? part_path.c_str() : local_path.c_str(), download ? "wb" : "rb");
  // A folder opens like a file here but reads nothing: it must not go up as an empty file.
  if (!file.file || (!download && !IsRegularFile(file.file))) {
    reply_text_ = kUnableToOpenFile;
    return Failed();
  }
  bool ok = TransferFile(remote_name, file.file, passive, download);
  if (!download) return Outcome(ok);
  if (!file.Close() && ok) {
    reply_text_ = kFileError;
    ok = false;
  }
  if (ok && std::rename(part_path.c_str(), local_path.c_str()) != 0) {
    reply_text_ = kFileError;
    ok = false;
  }
  if (!ok) std::remove(part_path.c_str());
  return Outcome(ok);
}

Status CFtpLink::UploadBytes(const std::string& remote_name, const std::string& bytes,
                             bool passive) {
  if (!CheckText(remote_name).ok()) return Failed();
  FileCloser file;
  // fmemopen refuses an empty buffer; an empty temporary file reads the same.
  file.file = bytes.empty() ? std::tmpfile()
                            : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  if (!file.file) {
    reply_text_ = kUnableToOpenFile;
    return Failed();
  }
  return Outcome(TransferFile(remote_name, file.file, passive, false));
}

Status CFtpLink::UploadOpenFile(const std::string& remote_name, std::FILE* file, bool passive) {
  if (!CheckText(remote_name).ok()) return Failed();
  if (file == nullptr || !IsRegularFile(file)) {
    reply_text_ = kUnableToOpenFile;
    return Failed();
  }
  return Outcome(TransferFile(remote_name, file, passive, false));
}

}  // namespace korvane
