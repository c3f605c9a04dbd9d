/*
 * Runs an OpenSSL client session over a connected TcpStream. A BIO of its own hands every TLS
 * record to the plain stream's Send and Receive, so that stream's timeouts and deadline bound the
 * TLS traffic as well. StartTls sets up verification, the name or address check and optional
 * session resumption, runs the handshake under its own deadline and on success hands the plain
 * stream, SSL and context to a TlsStream. Its Close sends the close alert and drains what the peer
 * still sends, within limits, before the plain stream closes.
 */
#include "platform/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <climits>

namespace korvane {
namespace {

// The TLS records travel through the TcpStream, so a stream of any kind (and its timeouts)
// carries them.
int BioWrite(BIO* bio, const char* data, int size) {
  auto* stream = static_cast<TcpStream*>(BIO_get_data(bio));
  // Retry flags are cleared, so OpenSSL treats a failure as final instead of waiting to try again.
  BIO_clear_retry_flags(bio);
  const long sent = stream->Send(data, static_cast<size_t>(size));
  // A Send of 0 bytes is reported as an error too, never as progress.
  return sent > 0 ? static_cast<int>(sent) : -1;
}

int BioRead(BIO* bio, char* data, int size) {
  auto* stream = static_cast<TcpStream*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const long got = stream->Receive(data, static_cast<size_t>(size));
  // 0 (peer closed) passes through as end of stream.
  return got >= 0 ? static_cast<int>(got) : -1;
}

// Flush succeeds because nothing is buffered here; every other control request is unsupported.
long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* StreamMethod() {
  // Built once on first use, shared by every stream and never freed.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvane stream");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioControl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

// A literal address gets its certificate checked by IP and sends no server name.
bool IsAddress(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

class TlsStream : public TcpStream {
 public:
  TlsStream(std::unique_ptr<TcpStream> plain, SSL_CTX* context, SSL* ssl,
            const NetworkDeadlines& limits)
      : plain_(std::move(plain)), context_(context), ssl_(ssl), limits_(limits) {
    // Starts with the plain stream's deadline, so Deadline() agrees with it.
    deadline_ms_ = plain_->Deadline();
  }
  ~TlsStream() override {
    // Close runs first because it still uses ssl_.
    Close();
    SSL_free(ssl_);
    SSL_CTX_free(context_);
  }
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // The stream comes connected from StartTls, so connecting, listening and accepting are refused.
  bool Connect(const std::string&, uint16_t) override { return false; }
  bool Listen(const std::string&, uint16_t) override { return false; }
  std::unique_ptr<TcpStream> Accept(int) override { return nullptr; }
  long Send(const void* data, size_t size) override {
    if (!open_) return -1;
    if (size == 0) return 0;
    // SSL_write takes an int; a larger buffer is sent in part and the caller sees a short count.
    const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const int sent = SSL_write(ssl_, data, chunk);
    return sent > 0 ? sent : -1;
  }
  long Receive(void* data, size_t size) override {
    if (!open_) return -1;
    if (size == 0) return 0;
    const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    const int got = SSL_read(ssl_, data, chunk);
    if (got > 0) return got;
    // SSL_ERROR_ZERO_RETURN is the peer's close alert, reported as 0 like the end of a plain
    // stream; anything else is -1.
    return SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  bool WaitReadable(int timeout_ms) override {
    // Decrypted bytes held inside SSL do not show on the socket, so they are checked before
    // polling.
    return SSL_pending(ssl_) > 0 || plain_->WaitReadable(timeout_ms);
  }
  int TimeoutMs() const override { return plain_->TimeoutMs(); }
  bool LocalAddress(std::string& address, uint16_t& port) override {
    return plain_->LocalAddress(address, port);
  }
  bool PeerAddress(std::string& address, uint16_t& port) override {
    return plain_->PeerAddress(address, port);
  }
  void SetDeadline(int64_t steady_ms) override {
    deadline_ms_ = steady_ms;
    // The plain stream gets the deadline as well, because the BIO reads and writes through it.
    plain_->SetDeadline(steady_ms);
  }
  void Close() override {
    // SSL_shutdown returns 0 when our close alert went out but the peer's has not arrived yet.
    if (open_ && SSL_shutdown(ssl_) == 0) {
      // Read what the peer still sends (session tickets, its own close alert) until it
      // closes: a socket closed with unread bytes is reset, and a reset can take the last
      // bytes we sent away from the peer before it read them. Bounded in time and bytes, so
      // a server that keeps talking cannot hold the close.
      plain_->SetDeadline(EarlierDeadline(deadline_ms_, SteadyNowMs() + limits_.close_drain_ms));
      char sink[4096];
      int64_t drained = 0;
      // Stops at the byte cap, when nothing arrives in time, or on a read error or close.
      while (drained < limits_.close_drain_bytes && plain_->WaitReadable(limits_.close_drain_ms)) {
        const int got = SSL_read(ssl_, sink, sizeof sink);
        if (got <= 0) break;
        drained += got;
      }
    }
    open_ = false;
    plain_->Close();
  }
  bool IsOpen() const override { return open_; }
  SSL* Ssl() const { return ssl_; }

 private:
  std::unique_ptr<TcpStream> plain_;
  SSL_CTX* context_;
  SSL* ssl_;
  NetworkDeadlines limits_;
  bool open_ = true;
};

}  // namespace

std::unique_ptr<TcpStream> StartTls(std::unique_ptr<TcpStream> plain, const std::string& host,
                                    std::string& error, const TcpStream* resume_from,
                                    const NetworkDeadlines& limits) {
  // Every early return carries this message; it is replaced for certificate and time failures and
  // cleared on success.
  error = "TLS handshake failed with " + host;
  if (!plain) return nullptr;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // Reads SSL_CERT_FILE and SSL_CERT_DIR from the environment, else the system's store.
  SSL_CTX_set_default_verify_paths(context);
  // The handshake fails when the chain does not lead to a trusted root.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(context);
  // No BIO is made without an SSL.
  BIO* bio = ssl ? BIO_new(StreamMethod()) : nullptr;
  if (bio == nullptr) {
    SSL_free(ssl);
    SSL_CTX_free(context);
    return nullptr;
  }
  // The BIO keeps a raw pointer to the plain stream; moving the unique_ptr into the TlsStream
  // keeps the same object, so the pointer stays valid as long as ssl_.
  BIO_set_data(bio, plain.get());
  // ssl now owns the BIO and frees it with SSL_free.
  SSL_set_bio(ssl, bio, bio);
  if (IsAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    // SNI tells the server which name is wanted; SSL_set1_host makes verification check that name.
    SSL_set1_host(ssl, host.c_str());
  }
  // Only an earlier TlsStream has a session to offer; any other stream is ignored.
  if (const auto* earlier = dynamic_cast<const TlsStream*>(resume_from)) {
    if (SSL_SESSION* session = SSL_get1_session(earlier->Ssl())) {
      SSL_set_session(ssl, session);
      // SSL_set_session takes its own reference, so the one from SSL_get1_session is released.
      SSL_SESSION_free(session);
    }
  }
  // Each read of the handshake is bounded by the stream's timeout; the handshake as a whole
  // by this, so a server that trickles its bytes cannot keep it going.
  const int64_t outer_deadline = plain->Deadline();
  const int64_t handshake_deadline = SteadyNowMs() + limits.tls_handshake_ms;
  // Example: outer deadline 10 s away, handshake limit 30 s: the handshake gets 10 s.
  plain->SetDeadline(EarlierDeadline(outer_deadline, handshake_deadline));
  const bool connected = SSL_connect(ssl) == 1;
  // Put back whatever the handshake's result, so later calls run under the caller's deadline.
  plain->SetDeadline(outer_deadline);
  if (!connected) {
    // The certificate result is checked first, so a verification failure is named even when time
    // also ran out.
    const long verified = SSL_get_verify_result(ssl);
    if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH) {
      error = "certificate does not match " + host;
    } else if (verified != X509_V_OK) {
      error = "certificate not trusted for " + host;
    } else if (SteadyNowMs() >= handshake_deadline) {
      error = "TLS handshake with " + host + " took over " +
              std::to_string((limits.tls_handshake_ms + 999) / 1000) + " s";
    }
    // Leaves no stale errors in this thread's OpenSSL queue for later calls.
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(context);
    // On failure the plain stream is closed; the caller has given it up.
    plain->Close();
    return nullptr;
  }
  error.clear();
  return std::make_unique<TlsStream>(std::move(plain), context, ssl, limits);
}

}  // namespace korvane
