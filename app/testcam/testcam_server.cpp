#include "app/testcam/testcam_server.h"

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "media/jpeg_writer.h"

namespace korvane::testcam {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollMs = 50;

bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Reads up to the blank line that ends a request head; false when the peer leaves, the head
// grows absurd, the server stops, or nothing complete arrives within 10 s.
bool ReadRequestHead(int socket, const std::atomic<bool>& stopping) {
  std::string head;
  char buffer[4096];
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (stopping || Clock::now() > deadline || head.size() > 65536) return false;
    pollfd p{socket, POLLIN, 0};
    const int ready = poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    head.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

bool SendAll(int socket, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Waits until the peer closes (or sends) or the server stops; bounded by `limit`.
void WaitForPeer(int socket, const std::atomic<bool>& stopping, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  while (!stopping && Clock::now() < deadline) {
    pollfd p{socket, POLLIN, 0};
    const int ready = poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    if (recv(socket, buffer, sizeof buffer, 0) <= 0) return;
  }
}

std::string GarbageBytes() {
  std::string bytes(4096, '\0');
  uint32_t state = 0x12345678u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0x7F);  // never 0xFF: no JPEG marker can start here
  }
  return bytes;
}

}  // namespace

// httplib answers every request it reads; faults that must not answer (or answer wrongly at
// the socket level) take over the accepted connection instead.
class TestcamServer::RawFaultServer : public httplib::Server {
 public:
  explicit RawFaultServer(TestcamServer& owner) : owner_(owner) {}

 private:
  bool process_and_close_socket(socket_t socket) override {
    owner_.ServeRawFault(socket);
    return true;
  }
  TestcamServer& owner_;
};

TestcamServer::TestcamServer(const TestcamOptions& options) : options_(options) {
  if (options_.file.empty()) scene_.emplace(options_.width, options_.height);
  const bool raw = options_.fault == Fault::kHang || options_.fault == Fault::kClose ||
                   options_.fault == Fault::kTruncated;
  if (raw) {
    server_ = std::make_unique<RawFaultServer>(*this);
  } else {
    server_ = std::make_unique<httplib::Server>();
    InstallHandlers();
  }
  // Enough workers that a few hung or slow requests do not starve the rest.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  // A connection kept open for the next request holds its worker, and a stop waits for every
  // worker: a second, not five, keeps the camera's (and `korvane --demo`'s) end prompt, while a
  // camera fetching each second still finds its connection open.
  server_->set_keep_alive_timeout(1);
}

TestcamServer::~TestcamServer() = default;

int TestcamServer::Bind() {
  if (options_.port == 0) return server_->bind_to_any_port("127.0.0.1");
  return server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
}

void TestcamServer::Run() { server_->listen_after_bind(); }

bool TestcamServer::IsRunning() const { return server_->is_running(); }

void TestcamServer::Stop() {
  stopping_ = true;
  server_->stop();
}

bool TestcamServer::NextPicture(std::string& bytes) {
  if (!options_.file.empty()) return ReadFile(options_.file, bytes);
  const uint64_t frame = options_.still ? 0 : frames_.fetch_add(1);
  std::vector<uint8_t> jpeg;
  if (!EncodeJpeg(scene_->Render(frame), options_.quality, false, jpeg)) return false;
  bytes.assign(jpeg.begin(), jpeg.end());
  return true;
}

void TestcamServer::InstallHandlers() {
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    static const std::string kMoved = "/moved/";
    if (request.path.compare(0, kMoved.size(), kMoved) == 0) {
      response.set_redirect(request.path.substr(kMoved.size() - 1), 302);
      return;
    }
    if (options_.fault == Fault::kNotFound) {
      response.status = 404;
      response.set_content("not found\n", "text/plain");
      return;
    }
    if (options_.fault == Fault::kEmpty) {
      response.set_content("", "image/jpeg");
      return;
    }
    if (options_.fault == Fault::kGarbage) {
      response.set_content(GarbageBytes(), "image/jpeg");
      return;
    }
    std::string picture;
    if (!NextPicture(picture)) {
      response.status = 404;
      response.set_content("no picture\n", "text/plain");
      return;
    }
    if (options_.fault == Fault::kHalfJpeg) picture.resize(picture.size() / 2);
    if (options_.fault != Fault::kSlow) {
      response.set_content(std::move(picture), "image/jpeg");
      return;
    }
    // About two seconds for the whole picture, in twenty pieces.
    auto body = std::make_shared<std::string>(std::move(picture));
    response.set_content_provider(
        body->size(), "image/jpeg",
        [this, body](size_t offset, size_t length, httplib::DataSink& sink) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (stopping_) return false;
          const size_t piece = std::max<size_t>(1, body->size() / 20);
          sink.write(body->data() + offset, std::min(piece, length));
          return true;
        });
  });
}

void TestcamServer::ServeRawFault(int socket) {
  if (ReadRequestHead(socket, stopping_)) {
    if (options_.fault == Fault::kHang) {
      // Until the client gives up or the camera stops; an hour bounds a forgotten client.
      WaitForPeer(socket, stopping_, std::chrono::hours(1));
    } else if (options_.fault == Fault::kTruncated) {
      std::string picture;
      if (NextPicture(picture)) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                 std::to_string(picture.size()) + "\r\nConnection: close\r\n\r\n";
        if (SendAll(socket, head + picture.substr(0, picture.size() / 2))) {
          // Let the client read what was sent before the connection goes.
          shutdown(socket, SHUT_WR);
          WaitForPeer(socket, stopping_, std::chrono::seconds(5));
        }
      }
    }
    // kClose: nothing at all is answered.
  }
  close(socket);
}

}  // namespace korvane::testcam
