#pragma once
// A stream socket for the SMTP and FTP clients, so tests can script the peer.
// Thread-safety: one object is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvane {

class TcpStream {
 public:
  virtual ~TcpStream() = default;
  // Resolves host (name or dotted address) and connects. False on any failure.
  virtual bool Connect(const std::string& host, uint16_t port) = 0;
  // Listens on the local address of `near` (the address the control connection uses) or on
  // all addresses when near is empty; port 0 picks a free one.
  virtual bool Listen(const std::string& near_address, uint16_t port) = 0;
  // Waits for one connection on a listening stream; null on failure or after timeout_ms.
  virtual std::unique_ptr<TcpStream> Accept(int timeout_ms) = 0;
  // Sends up to size bytes; returns the number sent (may be short) or -1 on error.
  virtual long Send(const void* data, size_t size) = 0;
  // Receives up to size bytes; 0 when the peer closed, -1 on error or timeout.
  virtual long Receive(void* data, size_t size) = 0;
  // Waits up to timeout_ms until a Receive would not block (data, end of stream or error);
  // false when the time ran out. A stream that cannot tell answers true at once.
  virtual bool WaitReadable(int timeout_ms) {
    (void)timeout_ms;
    return true;
  }
  // How long one Receive waits at most; the clients also bound a whole reply by it.
  virtual int TimeoutMs() const { return 60000; }
  // Local address and port of a connected or listening stream.
  virtual bool LocalAddress(std::string& address, uint16_t& port) = 0;
  // Address and port of the peer of a connected stream.
  virtual bool PeerAddress(std::string& address, uint16_t& port) {
    (void)address;
    (void)port;
    return false;
  }
  // A steady-clock time (SteadyNowMs) after which every connect, send, receive and wait fails
  // at once, and before which none waits past it; 0 for none. Bounds a whole exchange where
  // the timeout only bounds each call.
  virtual void SetDeadline(int64_t steady_ms) { deadline_ms_ = steady_ms; }
  int64_t Deadline() const { return deadline_ms_; }
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

 protected:
  int64_t deadline_ms_ = 0;
};

// Makes new unconnected streams; the clients ask it for the control and data connections.
class TcpStreamFactory {
 public:
  virtual ~TcpStreamFactory() = default;
  virtual std::unique_ptr<TcpStream> Create() = 0;
};

// POSIX stream sockets; receive_timeout_ms bounds every Receive and Accept.
class PosixTcpStreamFactory : public TcpStreamFactory {
 public:
  explicit PosixTcpStreamFactory(int receive_timeout_ms = 60000)
      : receive_timeout_ms_(receive_timeout_ms) {}
  std::unique_ptr<TcpStream> Create() override;

 private:
  int receive_timeout_ms_;
};

}  // namespace korvane
