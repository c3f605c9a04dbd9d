// The whole program's memory against a hostile camera: one huge picture, and an endless body.
// Sanitizer builds hold freed memory on purpose, so there these checks have nothing to say.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_stream.h"
#include "tests/support/camera_list.h"
#include "tests/support/fakes.h"
#include "tests/support/korvane_process.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::CountOf;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr long kMiB = 1024;  // in KiB, as /proc reports

// After one 7000 x 7000 picture the process goes back to what a 320 x 240 camera needs.
TEST(ProcessMemory, AfterAHugePictureTheProcessReturnsToTheSmallPicturesLevel) {
  if (kSanitized) GTEST_SKIP() << "sanitizers keep freed memory";
  testing::TempDir dir;
  const std::string served = dir.File("served.jpg");
  const std::vector<uint8_t> small = testing::MakeJpeg(320, 240, 40, 90, 160);
  const std::vector<uint8_t> huge = testing::MakeJpegDeclaring(7000, 7000);
  testing::WriteFileBytes(served, std::string(small.begin(), small.end()));
  testing::TestcamProcess testcam(KORVANE_TESTCAM_PATH, {"--file", served});
  ASSERT_TRUE(testcam.running());
  testing::CameraSpec camera;
  camera.url = testcam.Url("/snap.jpg");
  camera.detect = true;
  camera.mask_width = 320;
  camera.mask_height = 240;
  camera.protocol_file = "tests.txt";
  testing::WriteCamerasFile(dir.path(), {camera});

  testing::BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
  auto tests_at_least = [&](size_t count) {
    return testing::WaitUntil(
        [&] {
          return CountOf(testing::ReadFileBytes(dir.File("tests.txt")), "Motion tested:") >= count;
        },
        60000);
  };
  ASSERT_TRUE(tests_at_least(3));
  const long small_rss = korvane.StatusKb("VmRSS");

  testing::WriteFileBytes(served, std::string(huge.begin(), huge.end()));
  const long huge_picture = 7000L * 7000 * 3 / 1024;
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return korvane.StatusKb("VmHWM") > small_rss + huge_picture; }, 60000));
  testing::WriteFileBytes(served, std::string(small.begin(), small.end()));
  // Tests of the huge picture do not count (the mask does not fit it); these are small again.
  const size_t before = CountOf(testing::ReadFileBytes(dir.File("tests.txt")), "Motion tested:");
  ASSERT_TRUE(tests_at_least(before + 3));
  const long steady_rss = korvane.StatusKb("VmRSS");
  const long peak = korvane.StatusKb("VmHWM");
  std::printf("320x240: %ld KiB; peak with 7000x7000: %ld KiB; 320x240 again: %ld KiB\n", small_rss,
              peak, steady_rss);
  EXPECT_LT(steady_rss, small_rss + 16 * kMiB);
  korvane.Signal(SIGTERM);
  EXPECT_EQ(korvane.WaitExit(), 0);
}

// A server that answers with endless bytes and no length, on every connection.
class EndlessBodyServer {
 public:
  explicit EndlessBodyServer(size_t body_bytes) : factory_(20000) {
    listener_ = factory_.Create();
    std::string address;
    if (!listener_->Listen("127.0.0.1", 0) || !listener_->LocalAddress(address, port_)) return;
    thread_ = std::thread([this, body_bytes] {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n";
      const std::vector<char> block(256 * 1024, 'x');
      while (!stop_) {
        std::unique_ptr<TcpStream> peer = listener_->Accept(500);
        if (!peer) continue;
        char request[4096];
        if (peer->Receive(request, sizeof request) <= 0) continue;
        if (peer->Send(head.data(), head.size()) <= 0) continue;
        size_t sent = 0;
        while (sent < body_bytes && !stop_) {
          const long n = peer->Send(block.data(), std::min(block.size(), body_bytes - sent));
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
        ++answered_;
      }
    });
  }
  ~EndlessBodyServer() { Stop(); }
  // Ends the server; later connections are refused.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_) listener_->Close();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/snap.jpg"; }
  int answered() const { return answered_; }

 private:
  PosixTcpStreamFactory factory_;
  std::unique_ptr<TcpStream> listener_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
};

// A 200 MiB body without a length is cut at the 64 MiB cap; the download never holds much more
// than the cap, and lets it go afterwards.
TEST(ProcessMemory, BodyWithoutLengthNeverHoldsMoreThanTheCap) {
  if (kSanitized) GTEST_SKIP() << "sanitizers keep freed memory";
  EndlessBodyServer server(200u << 20);
  testing::TempDir dir;
  testing::CameraSpec camera;
  camera.url = server.Url();
  testing::WriteCamerasFile(dir.path(), {camera});
  testing::BackgroundProgram korvane(KORVANE_PROGRAM_PATH, dir.path(), {"--headless"});
  ASSERT_TRUE(korvane.WaitForOutput("1 camera(s)"));
  const long start_peak = korvane.StatusKb("VmHWM");
  ASSERT_TRUE(testing::WaitUntil([&] { return server.answered() >= 3; }, 60000));
  server.Stop();
  const long peak = korvane.StatusKb("VmHWM");
  // Once the bodies stop, nothing of them is kept.
  long after = 0;
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        after = korvane.StatusKb("VmRSS");
        return after < start_peak + 8 * kMiB;
      },
      30000));
  std::printf("start: %ld KiB; peak over three 200 MiB bodies: %ld KiB; after: %ld KiB\n",
              start_peak, peak, after);
  EXPECT_LT(peak, start_peak + 64 * kMiB + 8 * kMiB);
  korvane.Signal(SIGTERM);
  EXPECT_EQ(korvane.WaitExit(), 0);
}

}  // namespace
}  // namespace korvane
