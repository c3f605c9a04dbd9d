// The libcurl getter against the demo camera, and the demo camera's own behaviour.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/jpeg_decoder.h"
#include "platform/http_getter.h"
#include "tests/support/fakes.h"
#include "tests/support/test_support.h"
#include "tests/support/testcam_process.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using testing::TestcamProcess;

bool Decode(const std::vector<uint8_t>& bytes, Picture& picture) {
  return DecodeJpeg(bytes.data(), bytes.size(), picture);
}

// Share of pixels whose colour moved by more than a JPEG's noise between two pictures.
double ChangedShare(const Picture& a, const Picture& b) {
  size_t changed = 0;
  const size_t pixels = a.pixels.size() / 3;
  for (size_t i = 0; i < pixels; ++i) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(a.pixels[i * 3 + c] - b.pixels[i * 3 + c]) > 48) {
        ++changed;
        break;
      }
    }
  }
  return static_cast<double>(changed) / static_cast<double>(pixels);
}

TEST(Testcam, ServesAPictureOfTheGivenSizeOnAnyPathAndThroughRedirects) {
  TestcamProcess cam(KORVANE_TESTCAM_PATH, {"--size", "320x240"});
  ASSERT_TRUE(cam.running());
  CurlHttpGetter getter;
  for (const char* path : {"/snap.jpg", "/cgi-bin/image.cgi?res=2&x=1", "/", "/moved/a/b.jpg"}) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> body;
    ASSERT_TRUE(testing::GetVector(getter, cam.Url(path), body));
    Picture picture;
    ASSERT_TRUE(Decode(body, picture));
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
  }
}

TEST(Testcam, ObjectMovesOverAStillBackgroundUnlessStill) {
  TestcamProcess moving(KORVANE_TESTCAM_PATH, {"--size", "160x120"});
  TestcamProcess still(KORVANE_TESTCAM_PATH, {"--size", "160x120", "--still"});
  ASSERT_TRUE(moving.running() && still.running());
  CurlHttpGetter getter;
  std::vector<uint8_t> a, b;
  Picture pa, pb;
  ASSERT_TRUE(testing::GetVector(getter, moving.Url(), a) &&
              testing::GetVector(getter, moving.Url(), b));
  ASSERT_TRUE(Decode(a, pa) && Decode(b, pb));
  // The disc moved; the rest of the picture (the background) stayed.
  const double share = ChangedShare(pa, pb);
  EXPECT_GT(share, 0.01);
  EXPECT_LT(share, 0.25);

  ASSERT_TRUE(testing::GetVector(getter, still.Url(), a) &&
              testing::GetVector(getter, still.Url(), b));
  EXPECT_EQ(a, b);
}

TEST(Testcam, FileModeServesTheFilesCurrentBytes) {
  testing::TempDir dir;
  const std::string path = dir.File("picture.jpg");
  const std::vector<uint8_t> red = testing::MakeJpeg(40, 30, 255, 0, 0);
  const std::vector<uint8_t> grey = testing::MakeJpeg(24, 16, 128, 0, 0, true);
  testing::WriteFileBytes(path, std::string(red.begin(), red.end()));
  TestcamProcess cam(KORVANE_TESTCAM_PATH, {"--file", path});
  ASSERT_TRUE(cam.running());
  CurlHttpGetter getter;
  std::vector<uint8_t> body;
  ASSERT_TRUE(testing::GetVector(getter, cam.Url(), body));
  EXPECT_EQ(body, red);
  testing::WriteFileBytes(path, std::string(grey.begin(), grey.end()));
  ASSERT_TRUE(testing::GetVector(getter, cam.Url(), body));
  EXPECT_EQ(body, grey);
  std::remove(path.c_str());
  EXPECT_FALSE(testing::GetVector(getter, cam.Url(), body));
}

// What the getter and the decoder make of each fault of the demo camera.
TEST(Testcam, FaultModesAsTheGetterAndDecoderSeeThem) {
  enum Expect { kFails, kEmptyBody, kUndecodable, kDecodes };
  const struct {
    const char* fault;
    Expect expect;
  } cases[] = {
      {"404", kFails},       {"close", kFails},         {"truncated", kFails},
      {"empty", kEmptyBody}, {"garbage", kUndecodable}, {"halfjpeg", kUndecodable},
      {"slow", kDecodes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    TestcamProcess cam(KORVANE_TESTCAM_PATH, {"--size", "96x64", "--fault", c.fault});
    ASSERT_TRUE(cam.running());
    CurlHttpGetter getter;
    getter.transfer_timeout_s = 60;  // bounds the test if a fault hangs by mistake
    std::vector<uint8_t> body;
    const bool ok = testing::GetVector(getter, cam.Url(), body);
    EXPECT_EQ(ok, c.expect != kFails);
    if (c.expect == kFails || c.expect == kEmptyBody) {
      EXPECT_TRUE(body.empty());
    } else {
      EXPECT_FALSE(body.empty());
      Picture picture;
      EXPECT_EQ(Decode(body, picture), c.expect == kDecodes);
      if (c.expect == kDecodes) {
        EXPECT_EQ(picture.width, 96);
      }
    }
  }
}

// True once the kernel holds an established connection to 127.0.0.1:port from this process's
// side: the fetch reached the camera, and its request follows at once.
bool ConnectedTo(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column names
  while (std::getline(table, line)) {
    // sl local_address rem_address st ...; addresses as hex ADDR:PORT, state 01 established.
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = remote.find(':');
    if (state == "01" && colon != std::string::npos &&
        std::stoi(remote.substr(colon + 1), nullptr, 16) == port) {
      return true;
    }
  }
  return false;
}

TEST(Testcam, EndsCleanlyOnSigtermWhileRequestsHang) {
  for (const char* fault : {"hang", "slow"}) {
    SCOPED_TRACE(fault);
    TestcamProcess cam(KORVANE_TESTCAM_PATH, {"--fault", fault});
    ASSERT_TRUE(cam.running());
    CurlHttpGetter getter;
    getter.transfer_timeout_s = 60;
    bool ok = true;
    std::thread fetch([&] {
      std::vector<uint8_t> body;
      ok = testing::GetVector(getter, cam.Url(), body);
    });
    // Wait for the fetch to reach the camera (either way it cannot complete).
    ASSERT_TRUE(testing::WaitUntil([&] { return ConnectedTo(cam.port()); }, 60000));
    const int status = cam.Stop();
    fetch.join();
    EXPECT_FALSE(ok);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(Testcam, RefusesBadArguments) {
  for (const char* arg : {"--size 10x10", "--size 640", "--fault melt", "--port 70000", "--what"}) {
    SCOPED_TRACE(arg);
    const std::string command = std::string(KORVANE_TESTCAM_PATH) + " " + arg + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
  }
}

TEST(CurlHttpGetter, ServesManyThreadsAtOnce) {
  TestcamProcess cam(KORVANE_TESTCAM_PATH, {"--size", "160x120"});
  ASSERT_TRUE(cam.running());
  CurlHttpGetter getter;
  constexpr int kThreads = 6, kFetches = 4;
  std::vector<int> decoded(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFetches; ++i) {
        std::vector<uint8_t> body;
        Picture picture;
        if (testing::GetVector(getter, cam.Url(), body) && Decode(body, picture)) ++decoded[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(decoded[t], kFetches) << "thread " << t;
}

}  // namespace
}  // namespace korvane
