#pragma once
// CFtpLink: a small FTP client over TcpStream. It opens a control connection, logs on with one
// of nine table-driven USER/PASS/ACCT sequences (plain, and variants for firewalls and
// proxies), sends single commands judged by the first digit of the reply, and copies one file
// per call in binary mode over a passive (PASV) or active (PORT) data connection.
// Every operation returns a Status; a failure's message is reply_text() then: the server's last
// reply line or one of the client's own texts ("Unable to create socket", "Unable to connect
// to server", "Network error", "Logon failed", "Unable to open file on local machine",
// "File error", kRefusedLineBreak).
// A reply that does not come whole within the stream's timeout, or grows past a size cap, and a
// data connection that breaks, close the control connection: it is out of step with the
// server, and a later command would read an earlier reply. connected() then says false.
// Thread-safety: none; one thread at a time (the upload action holds its upload lock).

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/network_deadlines.h"
#include "platform/status.h"

namespace korvane {

class TcpStream;
class TcpStreamFactory;

// Reply text when a command or remote name holds CR or LF: such a text would let a name
// smuggle in a second command, so nothing of it is sent.
inline constexpr const char* kRefusedLineBreak = "Refused: line break in command or file name";

// Reads the data address out of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" reply.
// False when the parentheses are missing or the port is not a port.
bool ParsePassiveReply(const std::string& reply, std::string& host, uint16_t& port);
// Reads the port out of a "229 Entering Extended Passive Mode (|||port|)" reply.
bool ParseExtendedPassiveReply(const std::string& reply, uint16_t& port);

class CFtpLink {
 public:
  static constexpr int kLogonTypes = 9;
  // How long an active transfer waits for the server to connect back.
  static constexpr int kAcceptTimeoutMs = 60000;

  // REQUIRES: factory outlives the link.
  explicit CFtpLink(TcpStreamFactory& factory);
  ~CFtpLink();
  CFtpLink(const CFtpLink&) = delete;
  CFtpLink& operator=(const CFtpLink&) = delete;

  // Connects the control connection, replacing an earlier one.
  Status OpenControl(const std::string& host, int port);
  void CloseControl();
  // Writes text + CR LF. Refuses a text holding CR or LF.
  Status SendLine(const std::string& text);
  // Reads one whole reply, single or multi-line; the reply text and class are its last line's.
  Status ReadReply();
  // Sends text (unless empty) and reads the reply; ok for a 2xx reply.
  Status Command(const std::string& text);
  // Connects and logs on with the sequence of logon_type (0..8). The firewall values are those
  // of the intermediate host for types 1..8. A failed logon closes the control connection.
  Status Logon(const std::string& host, int port, const std::string& user,
               const std::string& password, const std::string& account,
               const std::string& firewall_host, const std::string& firewall_user,
               const std::string& firewall_password, int firewall_port, int logon_type);
  // Sends QUIT (the reply is not awaited) and closes the control connection.
  Status Logoff();
  // Copies one file in binary mode. A download lands under a temporary name beside
  // local_path and replaces it only when complete.
  Status Transfer(const std::string& remote_name, const std::string& local_path, bool passive,
                  bool download);
  Status Upload(const std::string& remote_name, const std::string& local_path,
                bool passive = true) {
    return Transfer(remote_name, local_path, passive, false);
  }
  Status Download(const std::string& remote_name, const std::string& local_path,
                  bool passive = true) {
    return Transfer(remote_name, local_path, passive, true);
  }

  // Uploads bytes held in memory, as Upload does a file.
  Status UploadBytes(const std::string& remote_name, const std::string& bytes, bool passive = true);
  // Uploads the rest of an open file, as Upload does a file by name.
  Status UploadOpenFile(const std::string& remote_name, std::FILE* file, bool passive = true);

  // Fails, with kRefusedLineBreak as reply text, when text holds CR or LF; for names that go
  // into later commands, so a refused name is caught before anything is sent.
  Status CheckText(const std::string& text);

  // On: Logon asks for TLS ("AUTH TLS") before the user is named, protects the data with
  // "PBSZ 0" and "PROT P", and every data connection runs TLS too, taking up the control
  // connection's session. A server that refuses fails the logon.
  void RequireTls(bool on) { require_tls_ = on; }

  // Limits for what follows: the TLS handshake and close, and a steady-clock deadline (0 for
  // none) for every connection the link makes from now on.
  void SetDeadlines(const NetworkDeadlines& limits, int64_t job_deadline_ms);
  // After a failure: the time limit that ended it ("no reply within 60 s"), or "".
  const std::string& timed_out() const { return timed_out_; }
  // Receives what the link noticed and did about it (a passive address it did not follow).
  void SetNoticeHandler(std::function<void(const std::string&)> handler) {
    notice_ = std::move(handler);
  }
  bool tls_started() const { return tls_started_; }

  const std::string& reply_text() const { return reply_text_; }
  int reply_class() const { return reply_class_; }
  // After a failure: whether it may pass by itself (the server could not be reached, the
  // connection broke or timed out, or a 4xx reply), not a refusal or a fault here.
  bool FailedForNow() const;
  bool connected() const { return connected_; }

 private:
  // The outcome of a step: a failure carries the reply text it left.
  Status Outcome(bool ok) const { return ok ? Status::Ok() : Status::Error(reply_text_); }
  Status Failed() const { return Outcome(false); }
  // deadline_ms: steady-clock time by which the reply must be whole.
  bool ReadLine(int64_t deadline_ms, size_t& reply_bytes);
  bool FillBuffer(int64_t deadline_ms);
  bool ReadReplyWithin(int64_t deadline_ms);
  // Active mode: waits for the server's data connection while watching for a reply that
  // refuses the transfer.
  std::unique_ptr<TcpStream> AcceptData(TcpStream& listener);
  bool SendAll(TcpStream& stream, const char* data, size_t size);
  // Opens the data connection (before RETR/STOR is sent) or the listener for it.
  std::unique_ptr<TcpStream> PrepareData(bool passive);
  // Passive mode: asks where to connect and connects there.
  std::unique_ptr<TcpStream> ConnectPassiveData();
  // TYPE I, the data connection, RETR/STOR, the copy and the closing reply.
  bool TransferFile(const std::string& remote_name, std::FILE* file, bool passive, bool download);
  bool CopyData(TcpStream& data, std::FILE* file, bool download);

  TcpStreamFactory& factory_;
  std::unique_ptr<TcpStream> control_;
  std::string reply_text_;
  int reply_class_ = 0;
  bool connected_ = false;
  bool require_tls_ = false;
  bool tls_started_ = false;
  std::string host_;  // the certificate must name it
  NetworkDeadlines limits_;
  int64_t job_deadline_ms_ = 0;
  std::string timed_out_;
  std::function<void(const std::string&)> notice_;
  bool use_epsv_ = false;  // PASV was refused on this connection: ask for EPSV
  // Receive buffer of the control connection.
  std::unique_ptr<char[]> in_buffer_;
  size_t in_begin_ = 0;
  size_t in_end_ = 0;
};

}  // namespace korvane
