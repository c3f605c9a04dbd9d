// POSIX stream sockets behind TcpStream.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/network_deadlines.h"
#include "platform/tcp_stream.h"

namespace korvane {
namespace {

// Waits until fd is ready for events; false on timeout or error. Restarts after signals
// without extending the total wait much (the remaining time is not tracked; a signal storm
// is not a case we serve).
bool WaitFor(int fd, short events, int timeout_ms) {
  // A negative timeout_ms waits without limit, as poll does; an error or hang-up on fd also counts
  // as ready, so the caller's next call reports it.
  pollfd p{};
  p.fd = fd;
  p.events = events;
  for (;;) {
    int r = poll(&p, 1, timeout_ms);
    if (r > 0) return true;
    if (r == 0) return false;
    // After EINTR the same timeout_ms starts again; any other poll error reads as not ready.
    if (errno != EINTR) return false;
  }
}

bool SetNonBlocking(int fd, bool on) {
  // Read, change and write back the flags, so only O_NONBLOCK changes and the others are kept.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// Connects fd to addr within timeout_ms (a dead host would otherwise block for minutes).
bool ConnectWithin(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
  // Non-blocking, so connect returns EINPROGRESS at once instead of blocking until the system
  // gives up.
  if (!SetNonBlocking(fd, true)) return false;
  int r = connect(fd, addr, len);
  if (r != 0) {
    // An interrupted connect goes on in the background, so it is waited for like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) return false;
    if (!WaitFor(fd, POLLOUT, timeout_ms)) return false;
    int error = 0;
    socklen_t error_len = sizeof error;
    // Writable only means the attempt ended; SO_ERROR says whether it succeeded (a refused
    // connection is also writable, with ECONNREFUSED here).
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_len) != 0 || error != 0) {
      return false;
    }
  }
  // Back to blocking mode: Send and Receive bound their waits with poll and the send timeout, not
  // with EAGAIN.
  return SetNonBlocking(fd, false);
}

// Dotted text of an address; IPv4 mapped into IPv6 is shown as plain IPv4.
bool AddressText(const sockaddr_storage& ss, std::string& address, uint16_t& port) {
  // INET6_ADDRSTRLEN also fits any IPv4 text.
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return false;
    port = ntohs(in->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      if (!inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text)) return false;
    } else if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) {
      return false;
    }
    port = ntohs(in6->sin6_port);
  } else {
    return false;
  }
  address = text;
  return true;
}

// Owns one socket in fd_, -1 while closed; timeout_ms_ bounds each wait and is cut further by the
// deadline.
class PosixTcpStream : public TcpStream {
 public:
  // A stream made by Accept gets an fd that is already connected, so its send timeout is set at
  // once.
  explicit PosixTcpStream(int timeout_ms, int fd = -1) : timeout_ms_(timeout_ms), fd_(fd) {
    if (fd_ >= 0) ApplySendTimeout();
  }
  ~PosixTcpStream() override { Close(); }
  PosixTcpStream(const PosixTcpStream&) = delete;
  PosixTcpStream& operator=(const PosixTcpStream&) = delete;

  bool Connect(const std::string& host, uint16_t port) override {
    // Drops any earlier socket, so a second Connect does not leak it.
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (host.empty() || getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
      return false;
    }
    // IPv4 first: the FTP PORT command can only name an IPv4 address.
    std::vector<const addrinfo*> order;
    for (const addrinfo* a = found; a; a = a->ai_next) order.push_back(a);
    // stable_partition keeps the resolver's order within IPv4 and within IPv6.
    std::stable_partition(order.begin(), order.end(),
                          [](const addrinfo* a) { return a->ai_family == AF_INET; });
    for (const addrinfo* a : order) {
      int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      // Worked out again for each address, so trying several addresses never runs past the
      // deadline; once it passed, every remaining address is skipped.
      const int budget = WaitBudget(timeout_ms_);
      if (budget > 0 && ConnectWithin(fd, a->ai_addr, a->ai_addrlen, budget)) {
        fd_ = fd;
        break;
      }
      close(fd);
    }
    freeaddrinfo(found);
    // Close left fd_ at -1, so it is still -1 here when every address failed.
    if (fd_ < 0) return false;
    ApplySendTimeout();
    return true;
  }

  bool Listen(const std::string& near_address, uint16_t port) override {
    Close();
    sockaddr_storage ss{};
    socklen_t len = 0;
    // No near address: listen on every IPv4 address only.
    if (near_address.empty()) {
      auto* in = reinterpret_cast<sockaddr_in*>(&ss);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_ANY);
      in->sin_port = htons(port);
      len = sizeof(sockaddr_in);
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&ss);
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
      // ss was zeroed, so the fields not set here (IPv6 flow info and scope) stay 0; IPv4 text is
      // tried before IPv6.
      if (inet_pton(AF_INET, near_address.c_str(), &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        len = sizeof(sockaddr_in);
      } else if (inet_pton(AF_INET6, near_address.c_str(), &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        len = sizeof(sockaddr_in6);
      } else {
        return false;
      }
    }
    int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    // Lets a port whose old connections linger in TIME_WAIT be bound again; a failure here is not
    // fatal.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0 || listen(fd, 5) != 0) {
      close(fd);
      return false;
    }
    fd_ = fd;
    return true;
  }

  std::unique_ptr<TcpStream> Accept(int timeout_ms) override {
    // The listening socket is polled first, so accept4 does not block past the budget.
    if (fd_ < 0 || !WaitFor(fd_, POLLIN, WaitBudget(timeout_ms))) return nullptr;
    int fd = -1;
    do {
      fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    // The accepted stream gets the same receive timeout and deadline as the listener.
    auto accepted = std::make_unique<PosixTcpStream>(timeout_ms_, fd);
    accepted->SetDeadline(deadline_ms_);
    return accepted;
  }

  long Send(const void* data, size_t size) override {
    if (fd_ < 0) return -1;
    if (size == 0) return 0;
    for (;;) {
      // Under a deadline the send must not block past it: wait for room, then never block.
      int flags = MSG_NOSIGNAL;  // a peer that went away gives an error, not a SIGPIPE
      // Wait for room in the send buffer, then send without blocking; EAGAIN loops back to wait
      // again with what budget is left.
      if (deadline_ms_ != 0) {
        if (!WaitFor(fd_, POLLOUT, WaitBudget(timeout_ms_))) return -1;
        flags |= MSG_DONTWAIT;
      }
      ssize_t n = send(fd_, data, size, flags);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
  }

  long Receive(void* data, size_t size) override {
    if (fd_ < 0) return -1;
    if (size == 0) return 0;
    // Polled first so recv never blocks past the budget; a timeout returns -1 just like an error.
    if (!WaitFor(fd_, POLLIN, WaitBudget(timeout_ms_))) return -1;
    for (;;) {
      ssize_t n = recv(fd_, data, size, 0);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -1;
    }
  }

  bool WaitReadable(int timeout_ms) override {
    // A negative timeout checks at once instead of waiting without limit.
    return fd_ >= 0 && WaitFor(fd_, POLLIN, WaitBudget(timeout_ms < 0 ? 0 : timeout_ms));
  }

  int TimeoutMs() const override { return timeout_ms_; }

  bool LocalAddress(std::string& address, uint16_t& port) override {
    if (fd_ < 0) return false;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
    return AddressText(ss, address, port);
  }

  bool PeerAddress(std::string& address, uint16_t& port) override {
    if (fd_ < 0) return false;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
    return AddressText(ss, address, port);
  }

  void Close() override {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

  bool IsOpen() const override { return fd_ >= 0; }

 private:
  // timeout_ms cut to what is left before the deadline (0 once it passed).
  int WaitBudget(int timeout_ms) const {
    // Example: deadline 5000 ms away and timeout 60000 gives 5000; a passed deadline gives 0, so
    // poll returns at once and the call fails. A negative timeout gets all that is left, capped to
    // fit an int.
    if (deadline_ms_ == 0) return timeout_ms;
    const int64_t left = std::max<int64_t>(0, deadline_ms_ - SteadyNowMs());
    if (timeout_ms < 0) return static_cast<int>(std::min<int64_t>(left, INT32_MAX));
    return static_cast<int>(std::min<int64_t>(timeout_ms, left));
  }

  // A peer that stops reading must not block a sender for ever.
  void ApplySendTimeout() {
    // A timeout of 0 or less leaves sends without a timeout.
    if (timeout_ms_ <= 0) return;
    timeval tv{};
    tv.tv_sec = timeout_ms_ / 1000;
    // Example: 2500 ms becomes 2 s and 500000 µs.
    tv.tv_usec = (timeout_ms_ % 1000) * 1000;
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }

  int timeout_ms_;
  int fd_;
};

}  // namespace

// The new stream is unconnected; Connect or Listen opens it.
std::unique_ptr<TcpStream> PosixTcpStreamFactory::Create() {
  return std::make_unique<PosixTcpStream>(receive_timeout_ms_);
}

}  // namespace korvane
